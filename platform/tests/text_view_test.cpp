/*
 * Checks UTF-8 validation, lossy decoding and Unicode white-space trimming from
 * platform/text_view.hpp. Two tests sweep the code points up to 0x10FFFF, using a small encoder of
 * their own so that the expected bytes do not come from the code under test. The others walk
 * labelled tables or a single string, where malformed bytes have an exact replacement text. The
 * sweeps gather mismatches in a vector and compare it with an empty one at the end, so one failure
 * lists every wrong code point.
 */
#include "platform/text_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Initialized at run time and read by kDecodeCases, so it must stay defined above that table.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Encodes any value up to 0x10FFFF, surrogates included, the way UTF-8's bit
// layout would.
std::string encode(std::uint32_t cp) {
    std::string out;
    const auto put = [&out](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // 0x20AC gives E2 82 AC. A surrogate also lands here: 0xD800 gives ED A0 80, the bytes a
        // validator has to refuse.
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
    return out;
}

bool is_surrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

TEST(TextView, EveryScalarValueIsValidAndNoSurrogateIs) {
    std::vector<std::uint32_t> wrong;
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // The two flags must differ: a scalar value is valid and no surrogate, a surrogate the
        // reverse. Equal flags therefore mean a wrong answer.
        if (platform::is_valid_utf8(encode(cp)) == is_surrogate(cp)) wrong.push_back(cp);
    }
    EXPECT_EQ(wrong, std::vector<std::uint32_t>{});
}

struct DecodeCase {
    const char* label;
    std::string bytes;
    std::string text;  // what the text view shows
    bool valid;
};

// One R stands for each longest run that could still begin a valid character, or for a single byte
// where there is none. F0 9F 98 is a good start cut short, so it gives one R; in F0 80 80 the
// second byte can never follow F0, so each byte gets its own. An embedded NUL needs the s suffix,
// or the string would end there, and "\xE2\x82" "A" is split because the hex escape would
// otherwise take in the A.
const DecodeCase kDecodeCases[] = {
    {"empty", "", "", true},
    {"ascii", "plain ascii, 0-9", "plain ascii, 0-9", true},
    {"embedded NUL", "a\0b"s, "a\0b"s, true},
    {"two-byte", "h\xC3\xA9llo", "h\xC3\xA9llo", true},
    {"three-byte", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5", true},
    {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
    {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},
    {"U+FFFD itself", R, R, true},
    {"overlong four-byte prefix", "\xF0\x80\x80", R + R + R, false},
    {"truncated four-byte", "\xF0\x9F\x98", R, false},
    {"truncated four-byte before ascii", "\xF0\x9F\x98z", R + "z", false},
    {"overlong three-byte prefix", "\xE0\x80", R + R, false},
    {"surrogate", "\xED\xA0\x80", R + R + R, false},
    {"overlong two-byte", "\xC0\xAF", R + R, false},
    {"never a UTF-8 byte", "\xFF", R, false},
    {"lone continuation", "\x80", R, false},
    {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, false},
    {"truncated two-byte at end", "ab\xC3", "ab" + R, false},
    {"truncated three-byte before ascii", "\xE2\x82" "A", R + "A", false},
    // The worked example of the Unicode core text for U+FFFD substitution.
    {"unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d", false},
    {"mixed", "abcdefghijkl\xFFmnopqrstuvw\xF0\x9F\x98\x80x\xF0\x9F\x98",
     "abcdefghijkl" + R + "mnopqrstuvw\xF0\x9F\x98\x80x" + R, false},
};

TEST(TextView, DecodesAndValidatesEachCase) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(platform::is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(platform::decode_lossy(c.bytes), c.text);
        // Built from c.bytes itself, not from a copy, since the pointer check below compares
        // buffers. The empty case is valid too, so even there the view must keep the input's
        // pointer.
        const platform::TextView view(c.bytes);
        EXPECT_EQ(view.view(), c.text);
        EXPECT_EQ(view.str(), c.text);
        // Valid input is borrowed, not copied.
        EXPECT_EQ(view.view().data() == c.bytes.data(), c.valid);
    }
}

TEST(TextView, ContainsSearchesTheRepairedText) {
    const platform::TextView view("error:\xFF line 3"s);
    // The raw input has FF at this place, so the match succeeds only if the search runs over the
    // replaced text.
    EXPECT_TRUE(view.contains("error:" + R + " line"));
    EXPECT_TRUE(view.contains("line 3"));
    EXPECT_FALSE(view.contains("line 4"));
}

TEST(TrimUnicodeWhitespace, StripsWhiteSpaceCharactersOnly) {
    struct Case {
        const char* label;
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"ascii blanks", " \t\v\f hello \t ", "hello"},
        {"crlf", "\r\nline\r\n", "line"},
        {"nbsp", "\xC2\xA0x\xC2\xA0", "x"},
        {"next line", "\xC2\x85x\xC2\x85", "x"},
        {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
        {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        {"ogham, hair, narrow and math spaces",
         "\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F", "x"},
        {"byte order mark kept", "\xEF\xBB\xBFx\xEF\xBB\xBF", "\xEF\xBB\xBFx\xEF\xBB\xBF"},
        {"zero width space kept", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        // Their last bytes match those of NBSP and U+3000.
        {"look-alike endings kept", " x\xC3\xA0 \xE4\x80\x80 ", "x\xC3\xA0 \xE4\x80\x80"},
        {"inner spaces kept", "  a  \xC2\xA0 b  ", "a  \xC2\xA0 b"},
        {"all blank", " \t\xC2\xA0\xE3\x80\x80\r\n", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(platform::trim_unicode_whitespace(c.text), c.trimmed);
    }
}

TEST(TrimUnicodeWhitespace, TrimsExactlyTheWhiteSpaceCodePoints) {
    const std::uint32_t white_space[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0,
                                         0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                                         0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029,
                                         0x202F, 0x205F, 0x3000};
    std::vector<std::uint32_t> wrong;
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // The encoded form of a surrogate is not valid UTF-8, so it is no character to trim or
        // keep.
        if (is_surrogate(cp)) continue;
        const bool expected = std::find(std::begin(white_space), std::end(white_space), cp) !=
                              std::end(white_space);
        const std::string c = encode(cp);
        // Copied within the statement because c + "x" is a temporary; a view into it would dangle
        // on the next line.
        const std::string trimmed_lead(platform::trim_unicode_whitespace(c + "x"));
        const std::string trimmed_tail(platform::trim_unicode_whitespace("x" + c));
        // The x stops the trimming, so each end is tested alone. For 0xA0 both results must be
        // "x"; for 0x41 they must stay "Ax" and "xA".
        if (trimmed_lead != (expected ? "x" : c + "x") || trimmed_tail != (expected ? "x" : "x" + c)) {
            wrong.push_back(cp);
        }
    }
    EXPECT_EQ(wrong, std::vector<std::uint32_t>{});
}

}  // namespace
