// Bytes the test child writes and the tests expect: position dependent, so a
// dropped, repeated or swapped chunk shows up as a mismatch.
#pragma once

#include <cstddef>

namespace platform_test {

inline char pattern_byte(int stream, std::size_t k) noexcept {
    const std::size_t mixed = k ^ (k >> 8) ^ (k >> 16) ^ (k >> 24);
    return static_cast<char>((mixed * 31 + static_cast<std::size_t>(stream) * 101) & 0xFF);
}

}  // namespace platform_test
