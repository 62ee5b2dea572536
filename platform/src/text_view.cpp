#include "platform/text_view.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

unsigned char byte_at(std::string_view s, std::size_t i) noexcept {
    return static_cast<unsigned char>(s[i]);
}

// Table 3-7 of the Unicode core text: the lead byte fixes the length and the
// range allowed for the second byte (this is what excludes overlongs,
// surrogates and code points past U+10FFFF); later bytes are 80..BF.
struct LeadInfo {
    std::size_t length;  // 0 for a byte that cannot start a sequence
    unsigned char second_low;
    unsigned char second_high;
};

LeadInfo lead_info(unsigned char b) noexcept {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Bytes at `i` that form a well-formed character, or, when they do not, the
// length of the maximal subpart (at least 1) as a negative number.
std::ptrdiff_t scan_one(std::string_view s, std::size_t i) noexcept {
    const LeadInfo info = lead_info(byte_at(s, i));
    if (info.length == 0) return -1;
    if (info.length == 1) return 1;
    unsigned char low = info.second_low;
    unsigned char high = info.second_high;
    std::size_t j = i + 1;
    for (std::size_t k = 1; k < info.length; ++k, ++j) {
        if (j >= s.size() || byte_at(s, j) < low || byte_at(s, j) > high) {
            return -static_cast<std::ptrdiff_t>(j - i);
        }
        low = 0x80;
        high = 0xBF;
    }
    return static_cast<std::ptrdiff_t>(info.length);
}

// Length of the longest well-formed prefix of s[from..].
std::size_t valid_run(std::string_view s, std::size_t from) noexcept {
    std::size_t i = from;
    while (i < s.size()) {
        // Most captured output is ASCII: skip it eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= s.size()) break;
        const std::ptrdiff_t n = scan_one(s, i);
        if (n < 0) break;
        i += static_cast<std::size_t>(n);
    }
    return i - from;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    return valid_run(bytes, 0) == bytes.size();
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t good = valid_run(bytes, i);
        out.append(bytes.substr(i, good));
        i += good;
        if (i < bytes.size()) {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-scan_one(bytes, i));
        }
    }
    return out;
}

TextView::TextView(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        view_ = bytes;
    } else {
        owned_ = decode_lossy(bytes);
        view_ = owned_;
    }
}

namespace {

// Byte length of a White_Space character starting at text[i], 0 if none.
std::size_t space_at(std::string_view text, std::size_t i) noexcept {
    const unsigned char b0 = byte_at(text, i);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 == 0xC2 && i + 1 < text.size()) {
        const unsigned char b1 = byte_at(text, i + 1);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    if (i + 2 >= text.size()) return 0;
    const unsigned char b1 = byte_at(text, i + 1);
    const unsigned char b2 = byte_at(text, i + 2);
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    if (b0 != 0xE2) return 0;
    if (b1 == 0x80) {
        // U+2000..200A, U+2028, U+2029, U+202F; U+200B is not White_Space.
        const bool space = (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
        return space ? 3 : 0;
    }
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
}

// Byte length of a White_Space character ending just before text[end], 0 if none.
std::size_t space_before(std::string_view text, std::size_t end) noexcept {
    // A character starts at the last byte that is not a continuation byte.
    std::size_t start = end;
    while (start > 0 && end - start < 4) {
        --start;
        if ((byte_at(text, start) & 0xC0) != 0x80) {
            return space_at(text, start) == end - start ? end - start : 0;
        }
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = space_before(text, end);
        // The second test only matters for ill-formed input.
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace platform
