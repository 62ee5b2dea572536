/*
 * Captures the calling thread's last Windows error and puts error codes into words, ending each
 * text with the number so that it can be looked up in any language.
 */
#include "platform/errors.hpp"

#include <windows.h>

#include <memory>
#include <string_view>

#include "wide_windows.hpp"

namespace platform {

// Call it before any other Windows call, which could replace the thread's last error.
std::error_code last_os_error() noexcept {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

std::string describe_os_error(std::error_code ec) {
    const std::string value = std::to_string(ec.value());
    // errno values and the like are not Windows codes: named by category.
    if (ec.category() != std::system_category()) {
        return ec.message() + " (" + ec.category().name() + " error " + value + ")";
    }
    const std::string number = " (os error " + value + ")";
    wchar_t* text = nullptr;
    // The user's language, as the shell and Explorer would show it.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code without a system message still gives a usable text: "Unknown error 12345 (os error
    // 12345)".
    if (length == 0 || text == nullptr) return "Unknown error " + value + number;
    // FormatMessageW allocated the buffer, so LocalFree must release it. The view below points
    // into it.
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(text, &::LocalFree);
    std::wstring_view message(text, length);
    // System messages end in a line break, which would split the text from its number.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    return windows::narrow(message) + number;
}

}  // namespace platform
