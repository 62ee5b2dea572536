#include "platform/temp_dir.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "random_windows.hpp"
#include "wide_windows.hpp"

namespace platform {
namespace {

std::error_code last_error() noexcept { return last_os_error(); }

// A read-only file or directory cannot be deleted on Windows; a tool may
// leave such things behind.
bool clear_read_only(const std::wstring& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    return ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0;
}

// Deletion that a moment later may succeed: a file another process has just
// let go of is still "in use" until its last handle is closed, and a
// directory whose entries were just deleted may still list them briefly.
bool worth_retrying(DWORD error) noexcept {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_DIR_NOT_EMPTY ||
           error == ERROR_LOCK_VIOLATION;
}

template <typename Delete>
std::error_code delete_entry(const std::wstring& path, Delete&& remove) noexcept {
    for (int attempt = 0;; ++attempt) {
        if (remove(path.c_str())) return {};
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        if (error == ERROR_ACCESS_DENIED && clear_read_only(path)) continue;
        if (!worth_retrying(error) || attempt >= 50) return {static_cast<int>(error), std::system_category()};
        ::Sleep(10);
    }
}

// Depth first. Links and junctions are deleted as entries and never
// followed, so a link never leads outside the tree.
std::error_code remove_recursively(const std::wstring& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return {static_cast<int>(error), std::system_category()};
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!directory) return delete_entry(path, ::DeleteFileW);
    std::error_code first_error;
    if (!link) {
        std::vector<std::wstring> children;
        try {
            WIN32_FIND_DATAW entry{};
            const HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                                   FindExSearchNameMatch, nullptr, 0);
            if (find != INVALID_HANDLE_VALUE) {
                do {
                    const std::wstring_view name(entry.cFileName);
                    if (name != L"." && name != L"..") children.push_back(path + L"\\" + entry.cFileName);
                } while (::FindNextFileW(find, &entry));
                ::FindClose(find);
            }
        } catch (...) {
            // Out of memory: the directory's own removal reports what is left.
        }
        for (const auto& child : children) {
            if (const std::error_code error = remove_recursively(child); error && !first_error) first_error = error;
        }
    }
    const std::error_code error = delete_entry(path, ::RemoveDirectoryW);
    return error ? error : first_error;
}

// Long paths: "\\?\" lifts the 260-character limit, which a deep tree left
// by a tool may pass.
std::wstring extended(const std::filesystem::path& path) {
    std::wstring text = std::filesystem::absolute(path).native();
    for (auto& c : text) {
        if (c == L'/') c = L'\\';
    }
    if (text.rfind(L"\\\\?\\", 0) == 0) return text;
    if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& root) noexcept {
    try {
        return remove_recursively(extended(root));
    } catch (const std::system_error& e) {
        return e.code();
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

TempDir TempDir::create(const char* name_prefix) {
    // %TMP%, %TEMP% or %USERPROFILE%, as the user's programs use.
    std::wstring base(MAX_PATH + 1, L'\0');
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    if (n == 0 || n > base.size()) throw_os_error(last_error(), "cannot find the temporary folder");
    base.resize(n);
    return create_in(base, name_prefix);
}

TempDir TempDir::create_in(const std::filesystem::path& base, const char* name_prefix) {
    // Absolute, so the path stays right if someone changes the working directory.
    std::error_code ec;
    const std::filesystem::path absolute_base = std::filesystem::absolute(base, ec);
    if (ec) throw std::system_error(ec, "cannot resolve temporary directory base " + path_text(base));
    for (int attempt = 0;; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(windows::random_64()));
        // Through UTF-16 by hand: a narrow string would go through the ANSI
        // code page.
        std::filesystem::path path =
            absolute_base / windows::widen_or_throw(std::string(name_prefix) + suffix, "invalid directory name prefix");
        // Created only if absent: CreateDirectoryW fails on an existing name,
        // so two callers never share one.
        if (::CreateDirectoryW(path.c_str(), nullptr)) return TempDir(std::move(path));
        const std::error_code error = last_error();
        if (error.value() != ERROR_ALREADY_EXISTS || attempt >= 100) {
            throw_os_error(error, "cannot create temporary directory " + path_text(path));
        }
    }
}

}  // namespace platform
