// Past its first 64 KiB, which live on the heap, the capture buffer on
// Windows grows inside one reservation of address space: committing more
// of it moves and copies nothing.
#include "platform/bytes.hpp"

#include <gtest/gtest.h>

#include "byte_pattern.hpp"

namespace {

TEST(BytesWindows, GrowthWithinTheReservationNeverMovesTheBytes) {
    constexpr std::size_t MiB = 1024 * 1024;
    platform::Bytes bytes;
    const char* first = nullptr;
    while (bytes.size() < 96 * MiB + 3) {
        const std::span<char> room = bytes.reserve_tail(MiB + 1);
        if (first == nullptr) first = bytes.data();
        ASSERT_EQ(bytes.data(), first) << "moved at " << bytes.size() << " bytes";
        for (std::size_t i = 0; i < room.size() && i < MiB + 1; ++i) {
            room[i] = platform_test::pattern_byte(1, bytes.size() + i);
        }
        bytes.commit(MiB + 1);
    }
    EXPECT_GE(bytes.capacity(), bytes.size());
    for (std::size_t k = 0; k < bytes.size(); k += 4093) {
        ASSERT_EQ(bytes.view()[k], platform_test::pattern_byte(1, k)) << k;
    }
}

}  // namespace
