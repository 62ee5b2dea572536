/*
 * Checks the functions that turn a byte mismatch, a long text or a JSON value into report text:
 * what they print, what they escape and how large the result may grow. Most tests run a table of
 * cases through one function and compare with an exact string, or look for fragments where the
 * result is long. Two predicates, fits_every_report and harmless_on_a_terminal, state what printed
 * text must satisfy apart from its exact wording. Sizes are written in terms of
 * gl::kShownTextLimit where the edge of the limit matters, so the tests follow a change of that
 * constant. Non-ASCII input is spelled as byte escapes, which shows where a cut or an invalid
 * sequence falls.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <platform/text_view.hpp>

#include "mismatch_report.hpp"

namespace gl = golden_live;

namespace {

// An empty `part` is found in any text, so an empty fragment in a case table would check nothing.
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
        // Besides the line view, the report carries both values whole for these short texts, in
        // the form escape_bytes gives them.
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

// Unlike report_text, escape_bytes doubles a backslash, so a literal backslash in the data cannot
// be mistaken for the start of an escape. A valid multi-byte character passes through, while NUL,
// DEL, C1 controls and bytes that are not UTF-8, such as an encoded surrogate, become \xNN byte by
// byte.
TEST(EscapeBytes, KeepsValidTextAndEscapesTheRest) {
    EXPECT_EQ(gl::escape_bytes("plain \xE2\x86\x92 text"), "plain \xE2\x86\x92 text");
    EXPECT_EQ(gl::escape_bytes("back\\slash"), "back\\\\slash");
    // The explicit length of 5 keeps the NUL and the "!" after it; built from the literal alone,
    // the string would end at "nul".
    EXPECT_EQ(gl::escape_bytes(std::string("nul\0!", 5)), "nul\\x00!");
    EXPECT_EQ(gl::escape_bytes("\xFF\xED\xA0\x80"), "\\xFF\\xED\\xA0\\x80");
    EXPECT_EQ(gl::escape_bytes("\x7F\xC2\x85"), "\\x7F\\xC2\\x85");
    // No XML 1.0 character: a report that quoted them could not be parsed.
    EXPECT_EQ(gl::escape_bytes("a\xEF\xBF\xBE\xEF\xBF\xBF" "b\xEF\xBF\xBD"), "a\\xEF\\xBF\\xBE\\xEF\\xBF\\xBFb\xEF\xBF\xBD");
}

// The characters XML 1.0 allows, as UTF-8: tab, line feed, carriage return,
// U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF. Control bytes are left
// out, as GoogleTest's XML writer drops them.
bool fits_every_report(std::string_view text) {
    if (!platform::is_valid_utf8(text)) return false;
    // Searching for the raw bytes of U+FFFE and U+FFFF is exact once the text is known to be valid
    // UTF-8: a three-byte sequence with this lead byte cannot start inside another character.
    return text.find("\xEF\xBF\xBE") == std::string_view::npos && text.find("\xEF\xBF\xBF") == std::string_view::npos;
}

// No control a terminal would act on: C0 but line feed and tab, DEL, C1.
bool harmless_on_a_terminal(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a plain char may be signed, and a byte such as 0xC2 would be negative
        // and count as below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) return false;
        // C1 controls, U+0080 to U+009F, are encoded as 0xC2 followed by 0x80 to 0x9F. From 0xC2
        // 0xA0 on the characters are printable, so the second byte decides.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            return false;
        }
    }
    return true;
}

// report_text is for text a person reads: line feeds and tabs stay as they are and a backslash is
// not doubled, so its output cannot be turned back into the input without doubt. A carriage return
// is escaped even in front of a line feed, so "c\r\n" shows as c, a visible \r and a real line
// break.
TEST(ReportText, KeepsValidTextAndEscapesWhatNoReportCanCarry) {
    struct Case {
        const char* title;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "plain \xE2\x86\x92 text", "plain \xE2\x86\x92 text"},
        {"line feed, tab and backslash stay", "a\tb\\n\n", "a\tb\\n\n"},
        // A terminal would act on these: clear the screen, ring, go back to
        // the start of the line and write over it.
        {"C0 controls", "a\x01" "b\x1B[2J\x07\rc\r\n", "a\\x01b\\x1B[2J\\x07\\rc\\r\n"},
        {"DEL and C1 controls", "x\x7Fy\xC2\x9B" "2Jz\xC2\x80\xC2\x9F", "x\\x7Fy\\xC2\\x9B2Jz\\xC2\\x80\\xC2\\x9F"},
        {"printable Latin-1 stays", "\xC2\xA0\xC2\xA9 ~", "\xC2\xA0\xC2\xA9 ~"},
        {"a lone 0xC2 before a control", "\xC2\x1B", "\\xC2\\x1B"},
        {"U+FFFE and U+FFFF", "[\xEF\xBF\xBE|\xEF\xBF\xBF]", "[\\xEF\\xBF\\xBE|\\xEF\\xBF\\xBF]"},
        {"their neighbours stay", "\xEF\xBF\xBD\xEF\xBF\xBC\xF0\x9F\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBC\xF0\x9F\xBF\xBE"},
        {"a path byte that is not UTF-8", "/tmp/x\xFFy/golden_live-1", "/tmp/x\\xFFy/golden_live-1"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"a cut sequence at the end", "ab\xE2\x86", "ab\\xE2\\x86"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string shown = gl::report_text(c.text);
        EXPECT_EQ(shown, c.shown);
        // These two hold for any input, not just for the strings in the table; a new case with a
        // wrong expected string that lets a control through still fails here.
        EXPECT_TRUE(fits_every_report(shown));
        EXPECT_TRUE(harmless_on_a_terminal(shown));
    }
}

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    // One allocation for the whole result; the largest use here asks for 3 Mi units of 3 bytes.
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// The limit counts bytes of the source, before escaping: 2000 of 3000 stray continuation bytes are
// kept, though they print as 8000 characters. The total in the note counts source bytes as well. A
// cut inside a character moves back to its start: in "ab\xE2\x86\x92xyz" a limit of 3 or 4 gives
// "ab", and 5 takes in the arrow. When moving back would leave nothing, as with limit 2 inside a
// leading four-byte character, that character is shown whole, past the limit. Escaping applies to
// text under the limit too.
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
        {"character cut before its last byte", "ab\xE2\x86\x92xyz", 4, "ab... (8 bytes in all)"},
        {"four-byte character cut before its last byte", "ab\xF0\x9F\x98\x80xyz", 5, "ab... (9 bytes in all)"},
        {"text exactly at the limit", "abcdef", 6, "abcdef"},
        {"one byte over the limit", "abcdefg", 6, "abcdef... (7 bytes in all)"},
        // Stray continuation bytes are no character to keep whole.
        {"continuation bytes only", repeat("\x80", 3000), 2000, repeat("\\x80", 2000) + "... (3000 bytes in all)"},
        {"invalid lead then continuation bytes", "\xF8" + repeat("\xBF", 10), 4,
         "\\xF8" + repeat("\\xBF", 3) + "... (11 bytes in all)"},
        {"controls a terminal would act on", "\x1B[2J\x07\r\xC2\x9B\x7F", 100, "\\x1B[2J\\x07\\r\\xC2\\x9B\\x7F"},
        {"limit inside the first character", "\xF0\x9F\x98\x80rest", 2, "\xF0\x9F\x98\x80... (8 bytes in all)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(gl::cut_for_report(c.text, c.limit), c.shown);
    }
}

TEST(BoundedText, LeavesATextUpToTheLimitAsItIs) {
    const std::string at_limit = repeat("\xC3\xA9", gl::kShownTextLimit / 2);
    // Holds only for an even kShownTextLimit; with an odd one the text would fall one byte short
    // and the edge would not be tested.
    ASSERT_EQ(at_limit.size(), gl::kShownTextLimit);
    for (const std::string& text : {std::string(), std::string("no newline at end"), std::string("a\t\\b\n"),
                                    at_limit}) {
        EXPECT_EQ(gl::bounded_text(text), text);
    }
}

// The cut is made even when it saves nothing: the marker line is longer than the one byte it
// replaces, so the shown text is longer than the source.
TEST(BoundedText, CutsATextOneByteOverTheLimit) {
    const std::string over = std::string(gl::kShownTextLimit, 'a') + "b";
    const std::string shown = gl::bounded_text(over);
    EXPECT_NE(shown, over);
    EXPECT_NE(shown.find("\n[... 1 bytes left out ...]\n"), std::string::npos) << shown.substr(0, 200);
}

// What no report can carry is escaped, and the limit holds on what is
// printed, escapes included.
TEST(BoundedText, EscapesWhatNoReportCanCarryWithinTheLimit) {
    EXPECT_EQ(gl::bounded_text("err \xEF\xBF\xBE \xFF end"), "err \\xEF\\xBF\\xBE \\xFF end");
    struct Case {
        const char* title;
        std::string text;
    };
    // Several of these texts are no longer than the limit in source bytes, so a check of the
    // source size alone would let them through whole. A run of 0xFF, for example, has exactly
    // limit bytes but prints four characters for each.
    const Case cases[] = {
        {"invalid bytes", repeat("\xFF", gl::kShownTextLimit)},
        {"U+FFFF", repeat("\xEF\xBF\xBF", gl::kShownTextLimit / 2)},
        {"mixed with valid text", repeat("a\xEF\xBF\xBE\xC3\xA9\xFE", gl::kShownTextLimit / 4)},
        {"escape sequences", repeat("\x1B[2J\x07\r", gl::kShownTextLimit / 5)},
        {"C1 controls", repeat("\xC2\x9B", gl::kShownTextLimit / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string shown = gl::bounded_text(c.text);
        // The slack of 64 is for the marker, which takes 27 characters, line feeds included, plus
        // the digits of the count, at most 20 for a 64-bit number.
        EXPECT_LE(shown.size(), gl::kShownTextLimit + 64);
        EXPECT_TRUE(fits_every_report(shown)) << shown.substr(0, 200);
        EXPECT_TRUE(harmless_on_a_terminal(shown)) << shown.substr(0, 200);
        EXPECT_NE(shown.find(" bytes left out ...]"), std::string::npos);
    }
}

// Half of the limit goes to the head and the rest to the tail, then each cut moves outward to a
// character boundary, so less may be shown but not more. With 9 bytes of two-byte characters
// around an "x" and limit 5, the head takes 2 bytes; the tail of 3 would start inside a character,
// so it shrinks to 2, and 9 - 4 = 5 bytes are left out. With four characters of 4 bytes and limit
// 14, both halves of 7 shrink to 4, which leaves out 8.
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
        // Cuts one byte short of a whole character on either side.
        {"four-byte characters one byte short", repeat("\xF0\x9F\x98\x80", 4), 14,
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
    // An ASSERT, since the arithmetic below would wrap around on npos.
    ASSERT_NE(marker, std::string::npos) << shown.substr(0, 200);
    const std::size_t count_end = shown.find(" bytes left out ...]\n", marker);
    ASSERT_NE(count_end, std::string::npos);
    // Skips the 6 characters of "\n[... " to reach the digits of the count.
    const std::size_t left_out = std::stoull(shown.substr(marker + 6, count_end - marker - 6));
    const std::string head = shown.substr(0, marker);
    const std::string tail = shown.substr(count_end + std::string(" bytes left out ...]\n").size());
    // The sum works out because nothing in this text needs an escape, so head and tail are source
    // bytes as they stand.
    EXPECT_EQ(head.size() + left_out + tail.size(), text.size());
    // rfind with position 0 tries a match at the start alone, which makes it a prefix test that
    // does not scan the 9 MiB.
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

// The result is compared by fragments, because dump() on 100,000 levels would recurse once for
// each. The long string has 2 * 256 Ki content bytes, and its count is that less kShownTextLimit:
// a cut string keeps limit bytes of its content. The quotes, marker and closing brackets come on
// top, within the slack of 256. Brackets must still close after a cut, hence the fragments that
// end in "]]]]" and "kkk\":1}".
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

// Builds balanced JSON text: nested(2, true, "1") is {"a":{"a":1}}. `inner` is pasted as it is, so
// it may also be a cut mark that is not JSON, as in an expected rendering.
std::string nested(std::size_t levels, bool objects, const std::string& inner) {
    return objects ? repeat("{\"a\":", levels) + inner + repeat("}", levels) : repeat("[", levels) + inner + repeat("]", levels);
}

// 32 levels that hold something are shown whole; the 33rd is cut, in place.
TEST(RenderJson, ShowsThirtyTwoLevelsWholeAndCutsTheThirtyThird) {
    for (const bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        const auto shallow = nlohmann::json::parse(nested(32, objects, "1"));
        EXPECT_EQ(gl::render_json(shallow), shallow.dump());
        const std::string cut = objects ? "{... 1 member(s)}" : "[... 1 item(s)]";
        // The container at level 33 is replaced as a whole by its mark, with the 32 around it
        // intact, so the expected text is 32 levels with the mark where the "1" would be.
        EXPECT_EQ(gl::render_json(nlohmann::json::parse(nested(33, objects, "1"))), nested(32, objects, cut));
    }
}

TEST(RenderJson, KeepsTheLimitOnWhatItPrints) {
    const std::size_t limit = gl::kShownTextLimit;
    struct Case {
        const char* title;
        nlohmann::json value;
        std::string must_show;
    };
    // Each printed as six bytes: the source size says nothing.
    const std::string controls(65000, '\x01');
    // Each filled level holds about 23,000 bytes of strings. The 31 filled arrays, with the
    // objects inside them one level deeper, reach level 32 at most and the innermost array is
    // empty, so the depth cut does not come into play and the size limit alone has to bound the
    // roughly 700,000 bytes.
    nlohmann::json wide_and_deep = nlohmann::json::array();
    nlohmann::json* level = &wide_and_deep;
    for (int depth = 0; depth < 31; ++depth) {
        for (int i = 0; i < 3; ++i) level->push_back(std::string(3000, 'w'));
        level->push_back(nlohmann::json::object({{std::string(5000, 'k'), std::string(9000, 'v')}}));
        level->push_back(nlohmann::json::array());
        // Step into the new array last: another push_back on the parent could move its elements
        // and leave this pointer dangling.
        level = &level->back();
    }
    const Case cases[] = {
        {"65,000 control bytes", nlohmann::json(controls), "\"\\u0001\\u0001"},
        {"65,000 U+FFFF", nlohmann::json(repeat("\xEF\xBF\xBF", 65000)), "\"\\uffff\\uffff"},
        {"control bytes in a key", nlohmann::json::object({{controls, controls}}), "{\"\\u0001"},
        {"control bytes in many items", nlohmann::json::array({controls, controls, controls}), "[\"\\u0001"},
        {"wide at every level down to the cut", wide_and_deep, "[\"www"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string shown = gl::render_json(c.value);
        // The upper bound stops escapes from inflating the output; the lower bound catches a
        // renderer that keeps the limit by dropping nearly all of the value.
        EXPECT_LE(shown.size(), limit + 256);
        EXPECT_GE(shown.size(), limit / 2) << "a cut this short shows too little";
        EXPECT_EQ(shown.rfind(c.must_show, 0), 0u) << shown.substr(0, 200);
        EXPECT_TRUE(fits_every_report(shown));
    }
}

// The bound at its edge: a rendering of exactly the limit is the dump, one
// byte more is cut.
TEST(RenderJson, ShowsAValueOfExactlyTheLimitWhole) {
    // The two quotes count towards the limit, so limit - 2 characters fill it exactly and limit -
    // 1 go one byte over.
    const auto at_limit = nlohmann::json(std::string(gl::kShownTextLimit - 2, 'x'));
    ASSERT_EQ(at_limit.dump().size(), gl::kShownTextLimit);
    EXPECT_EQ(gl::render_json(at_limit), at_limit.dump());
    const auto over = nlohmann::json(std::string(gl::kShownTextLimit - 1, 'x'));
    const std::string shown = gl::render_json(over);
    EXPECT_NE(shown, over.dump());
    EXPECT_NE(shown.find(" bytes left out ...]"), std::string::npos);
}

TEST(RenderJson, EscapesWhatNoReportCanCarry) {
    nlohmann::json value = nlohmann::json::object();
    value["k\xEF\xBF\xBE"] = "v\xEF\xBF\xBF";
    EXPECT_EQ(gl::render_json(value), R"({"k\ufffe":"v\uffff"})");
    // The reader takes DEL and C1 controls as they are, and so does dump().
    EXPECT_EQ(gl::render_json(nlohmann::json::parse("\"\x7F|\xC2\x9B" "2J|\xC2\x80\"")), R"("\u007f|\u009b2J|\u0080")");
    // Not from the reader, which takes only UTF-8, but it must not throw.
    EXPECT_EQ(gl::render_json(nlohmann::json("a\xFF")), "\"a\\xFF\"");
}

// GoogleTest prints a json value in every file of a test program through the
// one bounded rendering, this file included.
TEST(RenderJson, IsHowGoogleTestPrintsAJsonValue) {
    const auto value = nlohmann::json::parse(R"({"kind":"pick","options":[1,2]})");
    EXPECT_EQ(testing::PrintToString(value), gl::render_json(value));
    // Parentheses make this a million elements of value 7, about 2 MB as a compact dump; a failed
    // comparison of such values must not print all of it.
    const auto huge = nlohmann::json(std::vector<int>(1000000, 7));
    EXPECT_LE(testing::PrintToString(huge).size(), gl::kShownTextLimit + 256);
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

// A million one-byte lines are equal and the difference is the "x" after them, so two lines of
// context remain, 999,998 are folded and nothing follows to be counted.
TEST(MismatchReport, CountsTheLinesItDoesNotShow) {
    const std::string expected(1000000, '\n');
    const std::string received = expected + "x";
    const std::string report = gl::describe_byte_mismatch(received, expected, "g");
    EXPECT_LT(report.size(), 16u * 1024) << report.substr(0, 500);
    EXPECT_TRUE(has(report, "first difference at byte offset 1000000 (line 1000001)")) << report;
    EXPECT_TRUE(has(report, "... 999998 equal line(s) ...")) << report;
    EXPECT_TRUE(has(report, "1000001 | x\n       \\ no newline at end")) << report;
    EXPECT_FALSE(has(report, "more line(s)")) << report;

    // Here the difference is on the first line and both texts have 1,000,000 lines. Seven are
    // shown and the other 999,993 are counted, so the size of the report does not depend on how
    // much follows the difference.
    const std::string shifted = "x" + expected;
    const std::string second = gl::describe_byte_mismatch(shifted, expected, "g");
    EXPECT_TRUE(has(second, "     1 | x\n")) << second;
    EXPECT_TRUE(has(second, "... 999993 more line(s)")) << second;
}

}  // namespace
