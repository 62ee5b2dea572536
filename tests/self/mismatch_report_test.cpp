#include <gtest/gtest.h>

#include "mismatch_report.hpp"

namespace gl = golden_live;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MismatchReport, MakesEachKindOfDifferenceVisible) {
    struct Case {
        const char* title;
        std::string received;
        std::string expected;
        std::vector<std::string> must_show;
    };
    const Case cases[] = {
        {"missing final newline", "alpha\nbeta", "alpha\nbeta\n",
         {"received 10 bytes, expected 11 bytes", "first difference at byte offset 10 (line 2)",
          "2 | beta\n       \\ no newline at end"}},
        {"CRLF against LF", "one\r\ntwo\r\n", "one\ntwo\n",
         {"first difference at byte offset 3 (line 1)", "1 | one\\r", "1 | one\n"}},
        {"empty golden against one byte", "x", "",
         {"received 1 bytes, expected 0 bytes", "expected (golden):\n        (empty)", "1 | x\n"}},
        {"invalid UTF-8", "caf\xC3\n", "caf\xC3\xA9\n", {"1 | caf\\xC3\n", "1 | caf\xC3\xA9\n"}},
        {"tab and control bytes", "a\tb\x01", "a b", {"a\\tb\\x01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string report = gl::describe_byte_mismatch(c.received, c.expected, "/g/list_empty.stdout");
        EXPECT_TRUE(has(report, "/g/list_empty.stdout")) << report;
        for (const auto& part : c.must_show) EXPECT_TRUE(has(report, part)) << "missing: " << part << "\n" << report;
        EXPECT_TRUE(has(report, "received value: \"" + gl::escape_bytes(c.received) + "\"")) << report;
        EXPECT_TRUE(has(report, "expected value: \"" + gl::escape_bytes(c.expected) + "\"")) << report;
    }
}

TEST(MismatchReport, ElidesLongEqualStretches) {
    std::string expected;
    for (int i = 1; i <= 100; ++i) expected += "line " + std::to_string(i) + "\n";
    std::string received = expected;
    received.replace(received.find("line 50\n"), 8, "line fifty\n");
    const std::string report = gl::describe_byte_mismatch(received, expected, "g");
    EXPECT_TRUE(has(report, "... 47 equal line(s) ...")) << report;
    EXPECT_TRUE(has(report, "50 | line fifty")) << report;
    EXPECT_TRUE(has(report, "50 | line 50")) << report;
    EXPECT_FALSE(has(report, "| line 20\n")) << report;
    EXPECT_TRUE(has(report, "more line(s)")) << report;
}

TEST(EscapeBytes, KeepsValidTextAndEscapesTheRest) {
    EXPECT_EQ(gl::escape_bytes("plain \xE2\x86\x92 text"), "plain \xE2\x86\x92 text");
    EXPECT_EQ(gl::escape_bytes("back\\slash"), "back\\\\slash");
    EXPECT_EQ(gl::escape_bytes(std::string("nul\0!", 5)), "nul\\x00!");
    EXPECT_EQ(gl::escape_bytes("\xFF\xED\xA0\x80"), "\\xFF\\xED\\xA0\\x80");
    EXPECT_EQ(gl::escape_bytes("\x7F\xC2\x85"), "\\x7F\\xC2\\x85");
}

TEST(CutForReport, CutsOnACharacterBoundaryAndGivesTheTotal) {
    EXPECT_EQ(gl::cut_for_report("short", 10), "short");
    EXPECT_EQ(gl::cut_for_report("abcdef", 3), "abc... (6 bytes in all)");
    EXPECT_EQ(gl::cut_for_report("ab\xE2\x86\x92xyz", 3), "ab... (8 bytes in all)");
}

}  // namespace
