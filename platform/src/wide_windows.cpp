/*
 * Recodes text one code point at a time between 16-bit units and bytes, joining and splitting
 * surrogate pairs on the way. Going to bytes accepts any units, while going back checks each
 * sequence and gives up at the first bad one, with no partial result. The throwing form runs that
 * same check and turns its empty result into an OS error.
 */
#include "wide_windows.hpp"

#include <windows.h>

#include <cstdint>

#include "platform/errors.hpp"

namespace platform::windows {
namespace {

// Takes the shortest form for c and does not refuse surrogates: 0xD800 becomes ED A0 80. The last
// branch has no upper check, so c must not exceed 0x10FFFF.
void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_high(std::uint32_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint32_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string narrow(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const std::uint32_t u = static_cast<std::uint16_t>(wide[i]);
        // The bounds test must come before wide[i + 1] is read. A high unit without a low one
        // after it is encoded alone.
        if (is_high(u) && i + 1 < wide.size() && is_low(static_cast<std::uint16_t>(wide[i + 1]))) {
            const std::uint32_t low = static_cast<std::uint16_t>(wide[++i]);
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

std::optional<std::wstring> widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    while (i < text.size()) {
        const std::uint8_t lead = byte(i);
        std::size_t length = 0;
        std::uint32_t c = 0;
        std::uint32_t min = 0;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        // Keeps the loop below from reading past the end when the text stops inside a sequence.
        if (i + length > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        // Refuses overlong forms: C0 AF decodes to 0x2F, under the two-byte minimum of 0x80.
        // Surrogate values pass, so a lone one from narrow() comes back unchanged.
        if (c < min || c > 0x10FFFF) return std::nullopt;
        if (c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
        i += length;
    }
    return out;
}

std::wstring widen_or_throw(std::string_view text, const std::string& what) {
    if (auto wide = widen(text)) return std::move(*wide);
    throw_os_error(std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category()), what);
}

}  // namespace platform::windows
