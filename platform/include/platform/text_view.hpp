// The text view of captured bytes: UTF-8 with every maximal invalid
// subsequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view bytes) noexcept;

// Borrows the bytes when they are already valid UTF-8 (the usual case, so
// large output is not copied) and owns a repaired copy otherwise. A TextView
// made from borrowed bytes must not outlive them.
class TextView {
public:
    explicit TextView(std::string_view bytes);
    TextView(const TextView&) = delete;
    TextView& operator=(const TextView&) = delete;

    std::string_view view() const noexcept { return view_; }
    std::string str() const { return std::string(view_); }
    bool contains(std::string_view phrase) const noexcept {
        return view_.find(phrase) != std::string_view::npos;
    }

private:
    std::string owned_;
    std::string_view view_;
};

// Decodes like TextView but always returns an owned string.
std::string decode_lossy(std::string_view bytes);

// Strips every character with the Unicode White_Space property from both
// ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace platform
