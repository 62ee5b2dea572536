// File safety in one place: owned descriptors, bounded reads of regular files
// only, advisory locks, and atomic writes that survive a crash.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yarv {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    void reset() noexcept;
    // Closes now so that a failing close() (lost data) can be reported.
    bool close_checked() noexcept;

private:
    int fd_ = -1;
};

[[noreturn]] void throw_errno(int error, const std::string& what);

// A file that exists but cannot be used. what() is "cannot read <path>: <reason>".
class FileError : public std::runtime_error {
public:
    FileError(const std::filesystem::path& path, std::string reason);
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// Far above any real roster, context or session record, and far below what
// would exhaust memory.
inline constexpr std::size_t max_state_file_bytes = std::size_t{64} << 20;
inline constexpr std::size_t max_record_file_bytes = std::size_t{1} << 20;

struct FileContent {
    std::string bytes;
    // Permission bits, so that a copy or a rewrite keeps the file's privacy.
    mode_t mode = 0;
};

// A regular file (links followed) of at most `max_bytes`, or nullopt when it
// (or a folder on its path) does not exist. Opened without blocking, so a FIFO
// or a device is refused instead of hanging or growing without end. Throws
// FileError for anything else.
std::optional<FileContent> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Loops over short writes and EINTR. False on any other failure.
bool write_all(int fd, std::string_view bytes) noexcept;

// Follows a chain of symbolic links at `path` itself (not its folders) to the
// name that really holds the file; `path` when it is no link or is missing.
std::filesystem::path resolve_symlinks(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on a folder, held until destruction and
// dropped by the kernel if the process dies. The folder's inode outlives
// every rename inside it, and no lock file is left behind in the user's tree.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::filesystem::path& dir);

private:
    UniqueFd fd_;
};

enum class Replace { allowed, forbidden };

// Writes a temporary file beside `target`, fsyncs it, moves it into place and
// fsyncs the folder, so readers and a crash see the old content or the new
// one, never a torn mix. With Replace::forbidden an existing target is left
// alone and the result is false. `target` must not be a link (see
// resolve_symlinks). Temporary files of earlier runs that died are removed
// after a successful write. Throws std::system_error on failure; the
// temporary file never stays behind.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                           Replace replace);

// Removes temporary files that write_file_atomically left beside `target`
// in runs that died (a live writer keeps its own locked).
void remove_stale_temp_files(const std::filesystem::path& target) noexcept;

void create_directories_or_throw(const std::filesystem::path& dir);

// Entry names of a directory; empty when it does not exist. Throws otherwise.
std::vector<std::string> directory_entry_names(const std::filesystem::path& dir);

bool is_directory_no_throw(const std::filesystem::path& path) noexcept;

// True when `path` itself is a symbolic link (not followed).
bool is_symlink_no_throw(const std::filesystem::path& path) noexcept;

}  // namespace yarv
