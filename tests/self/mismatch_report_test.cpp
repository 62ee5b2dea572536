#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <platform/text_view.hpp>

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

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(CutForReport, CutsOnACharacterBoundaryAndGivesTheTotal) {
    struct Case {
        const char* title;
        std::string text;
        std::size_t limit;
        std::string shown;
    };
    const Case cases[] = {
        {"short", "short", 10, "short"},
        {"ASCII cut", "abcdef", 3, "abc... (6 bytes in all)"},
        {"character across the cut", "ab\xE2\x86\x92xyz", 3, "ab... (8 bytes in all)"},
        {"character ending at the cut", "ab\xE2\x86\x92xyz", 5, "ab\xE2\x86\x92... (8 bytes in all)"},
        // Stray continuation bytes are no character to keep whole.
        {"continuation bytes only", repeat("\x80", 3000), 2000, repeat("\\x80", 2000) + "... (3000 bytes in all)"},
        {"invalid lead then continuation bytes", "\xF8" + repeat("\xBF", 10), 4,
         "\\xF8" + repeat("\\xBF", 3) + "... (11 bytes in all)"},
        {"limit inside the first character", "\xF0\x9F\x98\x80rest", 2, "\xF0\x9F\x98\x80... (8 bytes in all)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(gl::cut_for_report(c.text, c.limit), c.shown);
    }
}

TEST(BoundedText, LeavesATextUpToTheLimitAsItIs) {
    const std::string at_limit = repeat("\xC3\xA9", gl::kShownTextLimit / 2);
    ASSERT_EQ(at_limit.size(), gl::kShownTextLimit);
    for (const std::string& text : {std::string(), std::string("no newline at end"), std::string("a\r\n\x01\\b\n"),
                                    at_limit}) {
        EXPECT_EQ(gl::bounded_text(text), text);
    }
}

TEST(BoundedText, ShowsHeadAndTailOfALongTextAndCountsWhatIsLeftOut) {
    struct Case {
        const char* title;
        std::string text;
        std::size_t limit;
        std::string shown;
    };
    const Case cases[] = {
        {"ASCII", "0123456789", 4, "01\n[... 6 bytes left out ...]\n89"},
        {"one byte over", "abcde", 4, "ab\n[... 1 bytes left out ...]\nde"},
        // The cuts move so that no character is split; the tail gives way.
        {"two-byte characters", "\xC3\xA9\xC3\xA9x\xC3\xA9\xC3\xA9", 5,
         "\xC3\xA9\n[... 5 bytes left out ...]\n\xC3\xA9"},
        {"four-byte characters", repeat("\xF0\x9F\x98\x80", 4), 10,
         "\xF0\x9F\x98\x80\n[... 8 bytes left out ...]\n\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(gl::bounded_text(c.text, c.limit), c.shown);
    }
}

TEST(BoundedText, KeepsAHugeTextWithinTheLimit) {
    const std::string text = "first line\n" + repeat("\xE2\x86\x92", 3 * 1024 * 1024) + "\nlast line";
    const std::string shown = gl::bounded_text(text);
    EXPECT_LE(shown.size(), gl::kShownTextLimit + 64);
    EXPECT_TRUE(platform::is_valid_utf8(shown));
    // Head, count and tail add up to the text.
    const std::size_t marker = shown.find("\n[... ");
    ASSERT_NE(marker, std::string::npos) << shown.substr(0, 200);
    const std::size_t count_end = shown.find(" bytes left out ...]\n", marker);
    ASSERT_NE(count_end, std::string::npos);
    const std::size_t left_out = std::stoull(shown.substr(marker + 6, count_end - marker - 6));
    const std::string head = shown.substr(0, marker);
    const std::string tail = shown.substr(count_end + std::string(" bytes left out ...]\n").size());
    EXPECT_EQ(head.size() + left_out + tail.size(), text.size());
    EXPECT_EQ(text.rfind(head, 0), 0u);
    EXPECT_TRUE(text.ends_with(tail));
    EXPECT_TRUE(tail.ends_with("\nlast line"));
}

TEST(RenderJson, RendersAValueThatFitsAsItsCompactDump) {
    const char* const texts[] = {
        "null", "true", "-12", "1.5", R"("caf\u00e9 \u2192")", R"("tab\tquote\"nul\u0000\u001f")",
        R"({"error":null,"id":"../etc/passwd","kind":"resolve"})", R"([[],{},[1,[2,[3]]],{"a":{"b":"c"}}])",
    };
    for (const char* text : texts) {
        const auto value = nlohmann::json::parse(text);
        EXPECT_EQ(gl::render_json(value), value.dump()) << text;
    }
}

TEST(RenderJson, StaysBoundedWhateverTheSizeOrDepth) {
    struct Case {
        const char* title;
        std::string text;
        std::vector<std::string> must_show;
    };
    const std::size_t big = 256 * 1024;
    const Case cases[] = {
        {"a long string", "\"" + repeat("ab", big) + "\"",
         {"\"abab", "[... " + std::to_string(2 * big - gl::kShownTextLimit) + " bytes left out ...]", "abab\""}},
        {"a long key", "{\"" + std::string(big, 'k') + "\":1}", {"{\"kkk", " bytes left out ...]kkk", "kkk\":1}"}},
        {"many items", "[" + repeat("12345,", big) + "0]", {"[12345,12345,", " more]"}},
        {"100,000 levels", repeat("[", 100000) + repeat("]", 100000), {"[[[[", "[... 1 item(s)]", "]]]]"}},
        {"100,000 levels of objects", repeat("{\"a\":", 100000) + "1" + repeat("}", 100000),
         {"{\"a\":{\"a\":", "{... 1 member(s)}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto value = nlohmann::json::parse(c.text);
        const std::string shown = gl::render_json(value);
        EXPECT_LE(shown.size(), gl::kShownTextLimit + 256);
        for (const auto& part : c.must_show) {
            EXPECT_NE(shown.find(part), std::string::npos) << "missing: " << part << "\n" << shown.substr(0, 300);
        }
    }
}

TEST(MismatchReport, StaysSmallForAHugeLineAndShowsItsDifference) {
    const std::size_t size = 8 * 1024 * 1024;
    std::string expected(size, 'a');
    std::string received = expected;
    received[size / 2] = 'X';
    const std::string report = gl::describe_byte_mismatch(received, expected, "g");
    EXPECT_LT(report.size(), 16u * 1024) << report.substr(0, 500);
    EXPECT_TRUE(has(report, "first difference at byte offset " + std::to_string(size / 2) + " (line 1)")) << report;
    // The window on the received line holds the differing byte.
    EXPECT_TRUE(has(report, "aaaX")) << report;
    EXPECT_TRUE(has(report, "1 | [... ")) << report;
    EXPECT_TRUE(has(report, " bytes left out ...]\n       \\ no newline at end")) << report;
}

TEST(MismatchReport, CountsTheLinesItDoesNotShow) {
    const std::string expected(1000000, '\n');
    const std::string received = expected + "x";
    const std::string report = gl::describe_byte_mismatch(received, expected, "g");
    EXPECT_LT(report.size(), 16u * 1024) << report.substr(0, 500);
    EXPECT_TRUE(has(report, "first difference at byte offset 1000000 (line 1000001)")) << report;
    EXPECT_TRUE(has(report, "... 999998 equal line(s) ...")) << report;
    EXPECT_TRUE(has(report, "1000001 | x\n       \\ no newline at end")) << report;
    EXPECT_FALSE(has(report, "more line(s)")) << report;

    const std::string shifted = "x" + expected;
    const std::string second = gl::describe_byte_mismatch(shifted, expected, "g");
    EXPECT_TRUE(has(second, "     1 | x\n")) << second;
    EXPECT_TRUE(has(second, "... 999993 more line(s)")) << second;
}

}  // namespace
