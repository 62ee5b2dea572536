/*
 * Locks a directory through a named mutex whose name is derived from the path, so processes that
 * name the same directory meet at the same mutex. acquire waits for ownership, and Held carries it
 * until the DirectoryLock is destroyed. Windows ties a mutex to the thread that took it, so the
 * lock must be dropped on the thread that acquired it.
 */
#include "platform/directory_lock.hpp"

#include <windows.h>

#include <cstdint>
#include <string>

#include "handle_windows.hpp"
#include "platform/environment.hpp"
#include "platform/errors.hpp"

namespace platform {

// Made only once the wait has given ownership, since the destructor releases the mutex. The
// release runs before the member closes the handle.
struct DirectoryLock::Held {
    windows::Handle mutex;
    ~Held() { ::ReleaseMutex(mutex.get()); }
};

namespace {

// A mutex name holds no backslash: the path goes in as a hash of its
// lower-cased text (Windows paths ignore case).
std::wstring mutex_name(const std::filesystem::path& dir) {
    std::error_code ignored;
    // Made absolute and normalised first, so that a relative path and one with dots in it give the
    // same name as the full path.
    std::wstring text = std::filesystem::absolute(dir, ignored).lexically_normal().wstring();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : text) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t hex[17];
    // Filled from the last digit back, four bits at a time: a hash of 0x2a gives fourteen zeros,
    // then "2a".
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 15];
    hex[16] = 0;
    return L"Local\\golden_live-directory-" + std::wstring(hex);
}

}  // namespace

std::optional<DirectoryLock> DirectoryLock::acquire(const std::filesystem::path& dir,
                                                    std::chrono::milliseconds patience) {
    // The mutex name is only text and could be created for a directory that does not exist, so
    // that case is reported here.
    if (::GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES) {
        throw_os_error(last_os_error(), path_text(dir));
    }
    // FALSE leaves the mutex unowned at creation. Ownership comes from the wait below, whether the
    // mutex is new or was already there.
    windows::Handle mutex(::CreateMutexW(nullptr, FALSE, mutex_name(dir).c_str()));
    if (!mutex) throw_os_error(last_os_error(), path_text(dir));
    const DWORD waited = ::WaitForSingleObject(mutex.get(), static_cast<DWORD>(patience.count()));
    // Abandoned: its holder died, and what it held is for the recovery.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        return DirectoryLock(std::unique_ptr<Held>(new Held{std::move(mutex)}));
    }
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    throw_os_error(last_os_error(), path_text(dir));
}

DirectoryLock::DirectoryLock(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
DirectoryLock::DirectoryLock(DirectoryLock&&) noexcept = default;
DirectoryLock& DirectoryLock::operator=(DirectoryLock&&) noexcept = default;
DirectoryLock::~DirectoryLock() = default;

}  // namespace platform
