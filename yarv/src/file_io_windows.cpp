// file_io on Windows: wide-character calls throughout, UTF-8 at the face.
#include "yarv/file_io.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <random>
#include <utility>

namespace yarv {
namespace {

// Converts in two calls: the first, given no buffer, returns the number of wide characters needed,
// and the second fills a string of that size. Lengths are passed explicitly, so no terminator is
// counted. Empty input returns early because the system call rejects a length of zero.
std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

// The reverse of wide(), with the same measure-then-fill pair of calls and the same early return
// for empty text.
std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

// Error codes of GetLastError(), described by the system in UTF-8 (the
// standard library's system_category does not do so on every toolchain).
class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override {
        wchar_t* buffer = nullptr;
        // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
        // buffer argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves
        // placeholders such as %1 alone, since no arguments are supplied for them.
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : "";
        if (buffer != nullptr) {
            ::LocalFree(buffer);
        }
        // System messages end in a full stop and a line break. Trimming turns "Access is
        // denied.\r\n" into "Access is denied", which fits inside a longer message.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.')) {
            text.pop_back();
        }
        // A code the system has no text for still gives a usable message: 99999 becomes "error
        // 99999".
        return text.empty() ? "error " + std::to_string(code) : text;
    }
};

// Error categories compare by address, so all codes must refer to this one static object for
// equality between them to work.
const std::error_category& windows_category() {
    static const WindowsCategory category;
    return category;
}

std::error_code error_from(DWORD code) {
    return std::error_code(static_cast<int>(code), windows_category());
}

// The last error belongs to the thread and later system calls may replace it, so this goes
// directly after the failing call. It reads the code before unwinding closes any handle.
[[noreturn]] void throw_last_error(const std::string& action) {
    throw_file_error(error_from(::GetLastError()), action);
}

// Windows reports a missing name and a missing folder on the way to it with different codes.
// Callers treat both as "not there": read_regular_file returns nullopt and remove_file returns
// false.
bool is_missing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Owns one handle and closes it once; copying is deleted because two owners would close the same
// handle twice.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }
    HANDLE get() const noexcept { return handle_; }
    // Both failure values are tested because CreateFileW reports failure with INVALID_HANDLE_VALUE
    // and OpenProcess with null.
    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Leaves the object invalid, so an early reset followed by the destructor closes the handle
    // once. write_file_atomically depends on this.
    void reset() noexcept {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// For "notes.json" this gives ".notes.json.tmp-". The writer and the stale-file cleanup both build
// names from here, so leftovers are recognised as long as they share this function.
std::string temp_prefix(const std::filesystem::path& target) {
    std::string prefix = ".";
    prefix += path_to_utf8(target.filename());
    prefix += ".tmp-";
    return prefix;
}

// WriteFile takes a 32-bit count and may write less than asked, so the bytes go out in chunks of
// at most 1 GiB and the view shrinks by what was written. On false, the last error is still that
// of WriteFile.
bool write_all(HANDLE handle, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Deletes the temporary file unless it was moved into place.
class TempFileGuard {
public:
    explicit TempFileGuard(std::wstring path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (armed_) {
            ::DeleteFileW(path_.c_str());
        }
    }
    void disarm() noexcept { armed_ = false; }

private:
    std::wstring path_;
    bool armed_ = true;
};

}  // namespace

// Returns nullopt when the file is missing and throws for other failures. The checks use the open
// handle rather than the path, so they describe the same file that is then read, even if the path
// is replaced meanwhile.
std::optional<FileContent> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const std::string action = "cannot read " + path_to_utf8(path);
    // Backup semantics: a folder opens too, so that it is named as one.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        if (is_missing(::GetLastError())) {
            return std::nullopt;
        }
        throw_last_error(action);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        throw_last_error(action);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw FileError(action, "it is a folder, not a file");
    }
    // A path can also name a device or a pipe, where a size means nothing and a read may wait
    // without end.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        throw FileError(action, "it is not a regular file");
    }
    const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 0 give 4294967296.
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > max_bytes) {
        throw FileError(action, too_large);
    }
    FileContent content;
    // Of the permission bits, Windows file attributes supply just read-only, so the mode is one of
    // two fixed values.
    content.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
    // The spare byte lets end of file be seen without growing the buffer: a 10-byte file gets 11
    // bytes, the first read fills 10, and the next returns 0 and ends the loop.
    content.bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t used = 0;
    // The file may grow while it is read: read until end of file, but never past the cap.
    for (;;) {
        if (used == content.bytes.size()) {
            // A full buffer means the file grew after its size was taken. With a cap of 100 and a
            // size of 100 the buffer is 101 bytes, so filling it proves the cap is passed. Below
            // the cap it grows by at least 64 KiB.
            if (used > max_bytes) {
                throw FileError(action, too_large);
            }
            content.bytes.resize(std::max<std::size_t>(used * 2, used + 65536));
        }
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.bytes.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file.get(), content.bytes.data() + used, want, &got, nullptr)) {
            throw_last_error(action);
        }
        if (got == 0) {
            break;
        }
        used += got;
    }
    // After growing, the buffer can be larger than the cap plus one, so a read may pass the cap
    // without filling it. This check catches that case.
    if (used > max_bytes) {
        throw FileError(action, too_large);
    }
    content.bytes.resize(used);
    return content;
}

// Follows links in the last component of the path. A path that is missing, or whose status cannot
// be read, is not seen as a link and comes back as it stands. The hop limit ends cycles such as a
// to b to a.
std::filesystem::path resolve_symlinks(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) {
            return current;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) {
            throw_file_error(error, "cannot follow the link " + path_to_utf8(current));
        }
        // A relative target counts from the folder holding the link: "cfg/a" pointing to "../b"
        // becomes "cfg/../b".
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw FileError("cannot follow the link " + path_to_utf8(path), "too many levels of links");
}

// Windows cannot lock a folder, and a lock file would stay in the user's
// tree: a named mutex stands for the folder instead, named by the folder's
// identity (volume and file index), which no rename or second path changes.
// The system abandons it to the next waiter when its holder dies.
DirectoryLock::DirectoryLock(const std::filesystem::path& dir) : handle_(0) {
    const std::string action = "cannot lock " + path_to_utf8(dir);
    BY_HANDLE_FILE_INFORMATION info{};
    {
        // Access 0 asks for metadata alone, so no right to read the folder's contents is
        // requested. Backup semantics are required to open a folder at all. The block closes this
        // handle before the wait for the mutex, which can be long.
        UniqueHandle folder(::CreateFileW(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder.valid() || !::GetFileInformationByHandle(folder.get(), &info)) {
            throw_last_error(action);
        }
    }
    wchar_t name[96];
    // Fixed-width hex keeps different identities from running together; the name takes 43
    // characters plus a terminator. The Local prefix limits the mutex to the current logon
    // session.
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\yarv-folder-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    // Opens the mutex if another run has already created it. Initial ownership is not requested,
    // since the system ignores that request for an existing mutex; the wait below acquires it in
    // both cases.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) {
        throw_last_error(action);
    }
    const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
    // Both results grant ownership. WAIT_ABANDONED means that the last holder ended without
    // releasing, so its work in the folder may be half done.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        // Saved first, because CloseHandle may replace the last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(mutex);
        throw_file_error(error_from(error), action);
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
}

DirectoryLock::~DirectoryLock() {
    // A mutex is owned by the thread that waited for it, so the lock has to be destroyed on the
    // thread that constructed it.
    const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

// A writer keeps its temporary file open without sharing deletion, so only
// the files of runs that died can be deleted.
void remove_stale_temp_files(const std::filesystem::path& target) noexcept {
    try {
        // A bare file name has an empty parent path, which the directory iterator cannot open, so
        // the current folder is named instead.
        const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
        const std::string prefix = temp_prefix(target);
        std::error_code error;
        std::filesystem::directory_iterator it(dir, error);
        for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
            if (path_to_utf8(it->path().filename()).compare(0, prefix.size(), prefix) == 0) {
                ::DeleteFileW(it->path().c_str());
            }
        }
    } catch (...) {
        // Only tidying: a stale file left is harmless.
    }
}

// Writes a new file beside the target, flushes it, closes it and then renames it over the target,
// so readers find the old content or the new, not a mixture. The mode is ignored here. False means
// that replacing was forbidden and the target already existed; other failures throw.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes, FileMode,
                           Replace replace) {
    const std::string action = "cannot write " + path_to_utf8(target);
    std::random_device random;
    std::filesystem::path temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
        // Two 32-bit values in hex make 16 digits, plus the terminator.
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
        // The same folder means the same volume, which the move needs: no flag below permits it to
        // fall back to copying.
        temp = target.parent_path() / path_from_utf8(temp_prefix(target) + suffix);
        // No FILE_SHARE_DELETE: while it is open, no other run takes it for stale.
        handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name collision is worth another attempt with new random digits; other errors, or
        // a collision on attempt 100, throw.
        if (handle == INVALID_HANDLE_VALUE &&
            (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100)) {
            throw_last_error("cannot create a temporary file beside " + path_to_utf8(target));
        }
    }
    UniqueHandle file(handle);
    TempFileGuard guard(temp.native());
    // Flushed before the rename, or a crash could leave the target's name on data that had not
    // reached the disk.
    if (!write_all(file.get(), bytes) || !::FlushFileBuffers(file.get())) {
        throw_last_error(action);
    }
    // Closed before the move: an open file cannot be renamed over the target.
    file.reset();
    // Without REPLACE_EXISTING the move itself fails if the target exists, so there is no gap
    // between checking and creating.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace == Replace::allowed ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(temp.c_str(), target.c_str(), flags)) {
        const DWORD error = ::GetLastError();
        // An existing target is an expected answer here, not an error. The temporary file is
        // closed by now, and the guard deletes it on return.
        if (replace == Replace::forbidden && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            return false;
        }
        throw_file_error(error_from(error), action);
    }
    guard.disarm();
    remove_stale_temp_files(target);
    return true;
}

// False means the file was already absent, so removing twice is not an error.
bool remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) {
        if (is_missing(::GetLastError())) {
            return false;
        }
        throw_last_error("cannot remove " + path_to_utf8(path));
    }
    return true;
}

// The system refuses to remove a folder that still has entries, so contents are not lost; that and
// other failures all give false.
bool remove_empty_directory(const std::filesystem::path& dir) noexcept {
    return ::RemoveDirectoryW(dir.c_str()) != 0;
}

bool process_is_running(long long pid) noexcept {
    // Checked before the cast to 32 bits, which would wrap: 4294967297 would ask about process 1.
    if (pid <= 0 || pid > 0xFFFFFFFFLL) {
        return false;
    }
    // SYNCHRONIZE is needed for the wait below. A process object becomes signalled when the
    // process ends, so a zero-length wait that times out means it is still running.
    UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) {
        // It exists but belongs to someone else.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    // A process that ended keeps its id while a handle to it is open, so ask
    // whether it ended rather than whether the id opens.
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<std::string> environment_variable(const char* name) {
    const wchar_t* value = ::_wgetenv(wide(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return narrow(value);
}

// An empty HOME counts as unset and falls through to USERPROFILE, which is returned as found, even
// if empty.
std::optional<std::string> home_variable() {
    auto home = environment_variable("HOME");
    if (home && !home->empty()) {
        return home;
    }
    return environment_variable("USERPROFILE");
}

// The parameters are ignored because the narrow argv is in the system code page and can lose
// characters; the wide command line is split again instead. If splitting fails, the result looks
// like a call without arguments.
std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    wchar_t** const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return {};
    }
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name.
    for (int i = 1; i < count; ++i) {
        args.push_back(narrow(words[i]));
    }
    ::LocalFree(words);
    return args;
}

void prepare_standard_streams() noexcept {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

// Writes to the system handle directly, past the C library's buffers, so a failure is known on
// return.
std::error_code write_standard_stream(StandardStream stream, std::string_view bytes) noexcept {
    // Writing nothing succeeds even when the stream is closed or absent.
    if (bytes.empty()) {
        return {};
    }
    const HANDLE handle = ::GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return error_from(ERROR_INVALID_HANDLE);
    }
    if (!write_all(handle, bytes)) {
        return error_from(::GetLastError());
    }
    return {};
}

}  // namespace yarv
