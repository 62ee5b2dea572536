#include "platform/environment.hpp"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "platform/errors.hpp"
#include "wide_windows.hpp"

namespace platform {

std::optional<std::string> env_var(std::string_view name) {
    const auto wide_name = windows::widen(name);
    if (!wide_name || wide_name->find(L'\0') != std::wstring::npos) return std::nullopt;
    // GetEnvironmentVariableW reads the block under the process's lock, which
    // _wgetenv's CRT copy does not follow after SetEnvironmentVariableW.
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            // 0 is both "unset" and "set to the empty text".
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return windows::narrow(value);
        }
        // Too small: n is the size needed, terminator included.
        value.resize(n);
    }
}

std::vector<std::pair<std::string, std::string>> environment() {
    const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> block(::GetEnvironmentStringsW(),
                                                                               &::FreeEnvironmentStringsW);
    if (!block) throw_os_error(last_os_error(), "cannot read the environment");
    std::vector<std::pair<std::string, std::string>> entries;
    for (const wchar_t* entry = block.get(); *entry != L'\0';) {
        const std::wstring_view text(entry);
        // "=C:=C:\dir" (the current directory of each drive) starts with the
        // separator, so the name's end is looked for after it.
        const std::size_t equals = text.find(L'=', 1);
        const std::wstring_view name = text.substr(0, equals);
        const std::wstring_view value = equals == std::wstring_view::npos ? std::wstring_view() : text.substr(equals + 1);
        entries.emplace_back(windows::narrow(name), windows::narrow(value));
        entry += text.size() + 1;
    }
    return entries;
}

std::int64_t current_process_id() noexcept { return ::GetCurrentProcessId(); }

std::string path_text(const std::filesystem::path& path) {
    // Not path::u8string(): that throws on a lone surrogate, which NTFS allows.
    return windows::narrow(path.native());
}

std::optional<unsigned> narrow_code_page() { return ::GetACP(); }

std::vector<std::string> given_arguments() {
    int count = 0;
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> words(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                                  &::LocalFree);
    if (!words) throw_os_error(last_os_error(), "cannot read the command line");
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(windows::narrow(words.get()[i]));
    return args;
}

}  // namespace platform
