// File safety and every call into the operating system, in one place:
// bounded reads of regular files only, locks, atomic writes that survive a
// crash, process liveness, the standard streams and the environment. One
// face; file_io_posix.cpp or file_io_windows.cpp behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace yarv {

// Every failure of a file operation. what() is "<action>: <reason>", such as
// "cannot read /r/roster.json: it is a folder, not a file".
class FileError : public std::runtime_error {
public:
    FileError(const std::string& action, std::string reason, std::error_code code = {});
    const std::string& reason() const noexcept { return reason_; }
    // Empty when the reason is not an error of the operating system.
    std::error_code code() const noexcept { return code_; }

private:
    std::string reason_;
    std::error_code code_;
};

[[noreturn]] void throw_file_error(std::error_code code, const std::string& action);

// Far above any real context or session record, and far below what would
// exhaust memory.
inline constexpr std::size_t max_state_file_bytes = std::size_t{64} << 20;
inline constexpr std::size_t max_record_file_bytes = std::size_t{1} << 20;

// POSIX permission bits. Windows keeps no such bits: reads give 0644 and
// writes ignore them.
using FileMode = std::uint32_t;

struct FileContent {
    std::string bytes;
    // So that a copy or a rewrite keeps the file's privacy.
    FileMode mode = 0;
};

// A regular file (links followed) of at most `max_bytes`, or nullopt when it
// (or a folder on its path) does not exist. A FIFO or a device is refused
// instead of hanging or growing without end. Throws FileError
// ("cannot read <path>: ...") for anything else.
std::optional<FileContent> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Follows a chain of symbolic links at `path` itself (not its folders) to the
// name that really holds the file; `path` when it is no link or is missing.
std::filesystem::path resolve_symlinks(const std::filesystem::path& path);

// An exclusive lock on a folder, held until destruction and dropped by the
// system if the process dies. Nothing is left in the user's tree: POSIX locks
// the folder itself, Windows a named mutex that stands for it.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::filesystem::path& dir);
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

private:
    std::intptr_t handle_;
};

enum class Replace { allowed, forbidden };

// Writes a temporary file beside `target`, flushes it to the disk, moves it
// into place and makes the move durable, so readers and a crash see the old
// content or the new one, never a torn mix. With Replace::forbidden an
// existing target is left alone and the result is false. `target` must not
// be a link (see resolve_symlinks). Temporary files of earlier runs that died
// are removed after a successful write. Throws FileError on failure; the
// temporary file never stays behind.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes, FileMode mode,
                           Replace replace);

// Removes temporary files that write_file_atomically left beside `target`
// in runs that died (a live writer keeps its own from being removed).
void remove_stale_temp_files(const std::filesystem::path& target) noexcept;

// False when there was nothing to remove; throws FileError otherwise.
bool remove_file(const std::filesystem::path& path);

// Removes `dir` if it is an empty folder; false (and no error) otherwise.
bool remove_empty_directory(const std::filesystem::path& dir) noexcept;

void create_directories_or_throw(const std::filesystem::path& dir);

// Entry names of a directory; empty when it does not exist. Throws otherwise.
std::vector<std::string> directory_entry_names(const std::filesystem::path& dir);

bool is_directory_no_throw(const std::filesystem::path& path) noexcept;

// True when `path` itself is a symbolic link (not followed).
bool is_symlink_no_throw(const std::filesystem::path& path) noexcept;

// Whether the process with this id runs now (someone else's included).
// Non-positive ids are never running: on POSIX they name process groups.
bool process_is_running(long long pid) noexcept;

// A variable of the process's environment as UTF-8; nullopt when unset.
std::optional<std::string> environment_variable(const char* name);

// Where the user's home is: HOME, and on Windows USERPROFILE when HOME is unset.
std::optional<std::string> home_variable();

// Paths to and from the UTF-8 text that messages and the environment use.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The arguments after the program name, as UTF-8 (Windows hands main()
// them in the ANSI code page, so they are read again as UTF-16 there).
std::vector<std::string> command_line_arguments(int argc, char** argv);

enum class StandardStream { output, error };

// Once at start: the streams carry bytes unchanged (no LF to CRLF on Windows).
void prepare_standard_streams() noexcept;

// All of `bytes`, through short writes and interruptions; the error otherwise.
std::error_code write_standard_stream(StandardStream stream, std::string_view bytes) noexcept;

}  // namespace yarv
