/*
 * Checks a growable byte buffer through its public interface: growth, moves, failed requests,
 * comparison, conversion and the way GoogleTest prints it. The growth tests write a
 * position-dependent pattern, either into the spare room from reserve_tail() followed by commit(),
 * or through append(), and then compare every byte, so data lost or shifted by a growth shows up.
 * The other tests mostly build small buffers with bytes_of(), often with an embedded NUL to prove
 * that the length, not a terminator, decides where the content ends.
 */
#include "platform/bytes.hpp"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "byte_pattern.hpp"

namespace {

using platform::Bytes;
using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// A plain literal argument ends at its first NUL; pass a std::string or an sv literal to keep the
// bytes after it.
Bytes bytes_of(std::string_view text) {
    Bytes bytes;
    bytes.append(text);
    return bytes;
}

// Index of the first byte that is not the pattern (the size if none).
std::size_t first_mismatch(std::string_view got) {
    for (std::size_t k = 0; k < got.size(); ++k) {
        // Stream number 1 must match the one fill_pattern() writes with.
        if (got[k] != platform_test::pattern_byte(1, k)) return k;
    }
    return got.size();
}

// Fills `bytes` with `total` pattern bytes through the spare room, at most
// `step` at a time, asking for `min_free` each time.
void fill_pattern(Bytes& bytes, std::size_t total, std::size_t step, std::size_t min_free) {
    // Starts from the present size, so a second call extends earlier content up to the new total.
    // Both step and min_free must be at least 1: an n of 0 would never end the loop.
    while (bytes.size() < total) {
        const std::span<char> room = bytes.reserve_tail(min_free);
        // A failed ASSERT leaves only this helper, not the test that called it, so callers have to
        // check the resulting content themselves.
        ASSERT_GE(room.size(), min_free);
        ASSERT_EQ(room.data(), bytes.data() + bytes.size());
        const std::size_t n = std::min({step, room.size(), total - bytes.size()});
        // size() stays put until commit(), so size() + i is the byte's final position in the
        // buffer.
        for (std::size_t i = 0; i < n; ++i) room[i] = platform_test::pattern_byte(1, bytes.size() + i);
        bytes.commit(n);
    }
}

TEST(Bytes, EmptyByDefault) {
    const Bytes bytes;
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_EQ(bytes.view(), ""sv);
    EXPECT_EQ(bytes.str(), "");
}

TEST(Bytes, GrowthAcrossPageAndPowerOfTwoSizesKeepsEveryByte) {
    struct Case {
        std::size_t size;
        std::size_t step;      // bytes written per reserve_tail
        std::size_t min_free;  // room asked for each time
    };
    // Sizes lie just below, at and just above 4096 and 1 MiB, and the steps are often uneven so
    // that writes do not line up with those borders. Size 0 never enters the fill loop and so
    // checks a buffer that was never asked for room.
    const Case cases[] = {
        {0, 1, 1},
        {1, 1, 1},
        {4095, 1000, 1},
        {4096, 4096, 4096},
        {4097, 4097, 4097},
        {1 * MiB - 1, 4093, 1},
        {1 * MiB, 64 * KiB, 64 * KiB},
        {1 * MiB + 1, 100003, 1},
        // Asking for more than is written each time leaves room that is
        // never touched, as the runner does.
        {1 * MiB + 1, 4093, 1 * MiB},
        {64 * MiB + 1, 1 * MiB, 1 * MiB},
        {64 * MiB + 1, 3 * MiB + 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", step " + std::to_string(c.step) + ", asking " +
                     std::to_string(c.min_free));
        Bytes bytes;
        fill_pattern(bytes, c.size, c.step, c.min_free);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_GE(bytes.capacity(), c.size);
        // first_mismatch() gives the size when all bytes match, so this also fails if a single
        // byte is wrong.
        EXPECT_EQ(first_mismatch(bytes.view()), c.size);
        EXPECT_EQ(bytes.view().size(), c.size);
        EXPECT_EQ(bytes.empty(), c.size == 0);
    }
}

TEST(Bytes, AppendInPiecesAcrossGrowthKeepsEveryByte) {
    std::string expected;
    // The odd total leaves a short last piece for most sizes: pieces of 4096 end with 3 bytes, and
    // pieces of 1 MiB + 1 end with 1 MiB - 1 after four full ones. A piece of 8 MiB takes
    // everything in one append.
    for (std::size_t k = 0; k < 5 * MiB + 3; ++k) expected += platform_test::pattern_byte(1, k);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, 1 * MiB + 1, 8 * MiB}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Bytes bytes;
        for (std::size_t at = 0; at < expected.size(); at += piece) {
            bytes.append(std::string_view(expected).substr(at, piece));
        }
        ASSERT_EQ(bytes.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a failure does not put megabytes of content into the
        // message.
        EXPECT_TRUE(bytes.view() == expected);
    }
}

TEST(Bytes, EveryByteOfTheRoomGivenIsWritable) {
    Bytes bytes;
    bytes.append("head");
    const std::span<char> room = bytes.reserve_tail(1);
    std::memset(room.data(), 'r', room.size());
    bytes.commit(room.size());
    // Holds only if the room handed out reached to the very end of the capacity, not just the one
    // byte asked for.
    EXPECT_EQ(bytes.size(), bytes.capacity());
    EXPECT_EQ(bytes.view().substr(0, 5), "headr");
    EXPECT_EQ(bytes.view().find_first_not_of('r', 4), std::string_view::npos);
}

#ifndef _WIN32
// A mapping placed right after the buffer keeps it from growing in place,
// so the kernel has to move it.
TEST(Bytes, GrowthThatMustMoveTheMappingKeepsTheBytes) {
    Bytes bytes;
    fill_pattern(bytes, 100 * KiB, 100 * KiB, 1);
    const long page = ::sysconf(_SC_PAGESIZE);
    // Asking for 0 bytes yields the spare room as it stands, and its end is the end of the buffer.
    // mmap() at a fixed address needs that end to lie on a page boundary.
    const std::span<char> room = bytes.reserve_tail(0);
    char* const end = room.data() + room.size();
    void* blocker = ::mmap(end, static_cast<std::size_t>(page), PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // EEXIST: something is there already, which blocks it just as well.
    ASSERT_TRUE(blocker == end || (blocker == MAP_FAILED && errno == EEXIST)) << std::strerror(errno);
    const char* const before = bytes.data();

    // The total is computed once, before the call, so it is one byte more than the old capacity
    // and forces a growth.
    fill_pattern(bytes, bytes.capacity() + 1, 1 * MiB, 1);

    // The old address is only compared, never read through, since nothing need be mapped there any
    // more.
    EXPECT_NE(bytes.data(), before);
    EXPECT_EQ(first_mismatch(bytes.view()), bytes.size());
    // With EEXIST the neighbouring mapping belongs to something else and must stay.
    if (blocker == end) ::munmap(blocker, static_cast<std::size_t>(page));
}
#endif

TEST(Bytes, RoomThatCannotBeHadThrowsAndLeavesTheBytes) {
    // With "kept" held, 4 plus the largest size_t wraps round to 3, so a sum without an overflow
    // check would seem to fit. The shift by 50 needs a 64-bit size_t.
    const std::size_t impossible[] = {
        std::numeric_limits<std::size_t>::max(),      // past the size type
        std::numeric_limits<std::size_t>::max() / 2,  // past any address space
        std::size_t{1} << 50,                         // a petabyte
    };
    for (const bool had_bytes : {false, true}) {
        for (const std::size_t min_free : impossible) {
            SCOPED_TRACE((had_bytes ? "mapped, asking " : "empty, asking ") + std::to_string(min_free));
            Bytes bytes;
            if (had_bytes) bytes.append("kept");
            EXPECT_THROW(bytes.reserve_tail(min_free), std::bad_alloc);
            EXPECT_EQ(bytes, had_bytes ? "kept" : "");
            // The failed request must leave the buffer usable, not merely unchanged.
            bytes.append("+more");
            EXPECT_EQ(bytes, had_bytes ? "kept+more" : "+more");
        }
    }
}

TEST(Bytes, MoveLeavesTheSourceEmptyAndUsable) {
    Bytes source = bytes_of("first");
    Bytes constructed(std::move(source));
    EXPECT_EQ(constructed, "first");
    EXPECT_TRUE(source.empty());
    // A capacity of 0 shows that the storage itself went to the new owner, not just the content.
    EXPECT_EQ(source.capacity(), 0u);
    source.append("second");
    EXPECT_EQ(source, "second");

    // Onto a target that holds bytes of its own.
    Bytes assigned = bytes_of("old");
    assigned = std::move(source);
    EXPECT_EQ(assigned, "second");
    EXPECT_TRUE(source.empty());
    source.append("third");
    EXPECT_EQ(source, "third");
    // Refilling the source must not write into storage that an earlier move gave away.
    EXPECT_EQ(constructed, "first");
    EXPECT_EQ(assigned, "second");
}

TEST(Bytes, ComparesWithEveryKindOfString) {
    // The explicit length keeps all three bytes; without it the string would be just "a".
    const std::string with_nul("a\0b", 3);
    struct Case {
        const char* label;
        std::string held;
        std::string other;
        bool equal;
    };
    const Case cases[] = {
        {"same", "abc", "abc", true},
        {"last byte differs", "abc", "abd", false},
        {"shorter", "abc", "ab", false},
        {"longer", "abc", "abcd", false},
        {"both empty", "", "", true},
        {"empty against text", "", "a", false},
        {"embedded NUL", with_nul, with_nul, true},
        {"NUL against what precedes it", with_nul, "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes bytes = bytes_of(c.held);
        const Bytes other_bytes = bytes_of(c.other);
        const std::string_view other_view = c.other;
        EXPECT_EQ(bytes == c.other, c.equal);
        EXPECT_EQ(c.other == bytes, c.equal);
        EXPECT_EQ(bytes == other_view, c.equal);
        EXPECT_EQ(other_view == bytes, c.equal);
        EXPECT_EQ(bytes == other_bytes, c.equal);
        EXPECT_EQ(bytes != other_bytes, !c.equal);
        EXPECT_EQ(bytes != c.other, !c.equal);
        // c_str() loses what follows a NUL: "a\0b" would be compared as "a" and come out unequal
        // where the table says equal.
        if (c.other.find('\0') == std::string::npos) {
            EXPECT_EQ(bytes == c.other.c_str(), c.equal);
            EXPECT_EQ(c.other.c_str() == bytes, c.equal);
        }
    }
    // Literals stop at their first NUL, as a const char* does.
    const Bytes held = bytes_of(with_nul);
    EXPECT_FALSE(held == "a\0b");
    EXPECT_TRUE(held == "a\0b"s);
    EXPECT_TRUE(bytes_of("abc") == "abc");
    EXPECT_TRUE("abc" == bytes_of("abc"));
    EXPECT_TRUE(bytes_of("abc") == std::string("abc"));
    EXPECT_FALSE(bytes_of("abc") != bytes_of("abc"));
}

TEST(Bytes, ConvertsToStringAndStringView) {
    const Bytes bytes = bytes_of("a\0b"sv);
    const std::string_view view = bytes;
    EXPECT_EQ(view, "a\0b"sv);
    // The same address proves that the conversion refers to the buffer's own bytes instead of
    // copying them.
    EXPECT_EQ(view.data(), bytes.data());
    EXPECT_EQ(bytes.str(), "a\0b"s);
    EXPECT_EQ(std::string(bytes), "a\0b"s);
}

TEST(Bytes, StreamsTheRawBytes) {
    std::ostringstream out;
    // The NUL must not cut the output short, and the empty buffer after the bar must add nothing.
    out << bytes_of("a\0\n\xFF"sv) << '|' << Bytes();
    EXPECT_EQ(out.str(), "a\0\n\xFF|"s);
}

TEST(Bytes, PrintsForTestsQuotedWithEscapes) {
    struct Case {
        const char* label;
        std::string held;
        std::string printed;
    };
    // The expected text includes the surrounding quotes. Control bytes without a short escape
    // appear as two upper-case hex digits. One invalid byte changes the whole text: the valid C3
    // A9 is then escaped too.
    const Case cases[] = {
        {"plain", "abc", R"("abc")"},
        {"empty", "", R"("")"},
        {"line ends and tabs", "a\nb\r\tc\n", R"("a\nb\r\tc\n")"},
        {"quote and backslash", "say \"\\\"", R"("say \"\\\"")"},
        {"control bytes", "\x01\x1b[0m\x7f"s + '\0', R"("\x01\x1B[0m\x7F\x00")"},
        {"valid UTF-8 stays readable", "caf\xC3\xA9 \xE2\x80\x94", "\"caf\xC3\xA9 \xE2\x80\x94\""},
        {"invalid UTF-8 shows bytes", "caf\xC3\xA9 \xFF", R"("caf\xC3\xA9 \xFF")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(testing::PrintToString(bytes_of(c.held)), c.printed);
    }
}

TEST(Bytes, PrintsLongContentCut) {
    // 64 KiB + 10 is 65546 bytes: the first 65536 are printed, the closing quote follows, and the
    // note gives the full count.
    const std::string long_text(64 * KiB + 10, 'x');
    const std::string printed = testing::PrintToString(bytes_of(long_text));
    EXPECT_EQ(printed, '"' + std::string(64 * KiB, 'x') + "\"... (65546 bytes in all)");
}

TEST(Bytes, FailedComparisonShowsTheBytesQuotedWithALineDiff) {
    const Bytes got = bytes_of("one\ntwo\n");
    // EXPECT_NONFATAL_FAILURE passes only if its statement fails exactly once with a message
    // containing the given text, so the inner comparison is meant to fail.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(got, "one\nthree\n"), "  got\n    Which is: \"one\\ntwo\\n\"\n");
    // Split into lines as GoogleTest splits a string, for a line diff.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(got, "one\nthree\n"s),
                            "    Which is: \"one\\nthree\\n\"\n"
                            "With diff:\n@@ -1,2 +1,2 @@\n one\n-two\\n\n+three\\n\n");
}

}  // namespace
