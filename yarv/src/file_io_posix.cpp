// file_io on POSIX systems.
#include "yarv/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace yarv {
namespace {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

[[noreturn]] void throw_errno(int error, const std::string& action) {
    throw_file_error(std::error_code(error, std::generic_category()), action);
}

// "cannot read <path>: <reason>", the form every reader reports.
[[noreturn]] void throw_read_error(const std::filesystem::path& path, int error) {
    throw FileError("cannot read " + path.string(), std::strerror(error),
                    std::error_code(error, std::generic_category()));
}

// Loops over short writes and EINTR. False (errno set) on any other failure.
bool write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Unlinks the temporary file unless it was moved into place.
class TempFileGuard {
public:
    explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (armed_) {
            ::unlink(path_.c_str());
        }
    }
    void disarm() noexcept { armed_ = false; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

std::string temp_prefix(const std::filesystem::path& target) {
    // Appended rather than "." + ...: g++ 12 at -O2 warns (-Wrestrict) on the latter.
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += ".tmp-";
    return prefix;
}

void sync_directory(const std::filesystem::path& dir, const std::string& what) {
    const UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throw_errno(errno, what);
    }
    // Some file systems cannot sync a folder; the rename itself has happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
        throw_errno(errno, what);
    }
}

}  // namespace

std::optional<FileContent> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw_read_error(path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw_read_error(path, errno);
    }
    const std::string action = "cannot read " + path.string();
    if (!S_ISREG(info.st_mode)) {
        throw FileError(action, S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file");
    }
    const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        throw FileError(action, too_large);
    }
    FileContent content;
    content.mode = info.st_mode & 07777;
    // One byte of room beyond the size, so that the end of an unchanged file
    // shows without growing the buffer.
    content.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    // The file may grow while it is read: read until end of file, but never past the cap.
    for (;;) {
        if (used == content.bytes.size()) {
            if (used > max_bytes) {
                throw FileError(action, too_large);
            }
            content.bytes.resize(std::max<std::size_t>(used * 2, used + 65536));
        }
        const ssize_t got = ::read(fd.get(), content.bytes.data() + used, content.bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_read_error(path, errno);
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    if (used > max_bytes) {
        throw FileError(action, too_large);
    }
    content.bytes.resize(used);
    return content;
}

std::filesystem::path resolve_symlinks(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // The kernel's own limit for a chain of links.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) {
            throw_file_error(error, "cannot follow the link " + current.string());
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw_errno(ELOOP, "cannot follow the link " + path.string());
}

DirectoryLock::DirectoryLock(const std::filesystem::path& dir)
    : handle_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (handle_ < 0) {
        throw_errno(errno, "cannot lock " + dir.string());
    }
    while (::flock(static_cast<int>(handle_), LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(static_cast<int>(handle_));
            throw_errno(error, "cannot lock " + dir.string());
        }
    }
}

DirectoryLock::~DirectoryLock() {
    ::close(static_cast<int>(handle_));
}

// A temporary file is locked by its writer for as long as the writer lives,
// so one that can be locked belongs to a run that died.
void remove_stale_temp_files(const std::filesystem::path& target) noexcept {
    const std::filesystem::path dir = target.parent_path();
    const std::string prefix = temp_prefix(target);
    std::error_code error;
    std::filesystem::directory_iterator it(dir.empty() ? "." : dir, error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(it->path().c_str());
        }
    }
}

bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes, FileMode mode,
                           Replace replace) {
    // Same directory as the target: rename() and link() cannot cross file systems.
    const std::string pattern = (target.parent_path() / (temp_prefix(target) + "XXXXXX")).string();
    const std::string what = "cannot write " + target.string();
    UniqueFd fd;
    std::string name;
    for (;;) {
        name = pattern;
        fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd.valid()) {
            throw_errno(errno, "cannot create a temporary file beside " + target.string());
        }
        // Held until the file is in place: it tells other runs this file is not stale.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::unlink(name.c_str());
            throw_errno(error, what);
        }
        // Another run may have taken it for stale between mkostemp and flock.
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) {
            const int error = errno;
            ::unlink(name.c_str());
            throw_errno(error, what);
        }
        if (info.st_nlink > 0) {
            break;
        }
    }
    const std::filesystem::path temp(name);
    TempFileGuard guard(temp);
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        throw_errno(errno, what);
    }
    if (!write_all(fd.get(), bytes)) {
        throw_errno(errno, what);
    }
    if (::fsync(fd.get()) != 0) {
        throw_errno(errno, what);
    }
    if (replace == Replace::allowed) {
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            throw_errno(errno, what);
        }
        guard.disarm();
    } else if (::link(temp.c_str(), target.c_str()) != 0) {
        // link() refuses an existing target atomically; the guard then drops the temporary name.
        if (errno == EEXIST) {
            return false;
        }
        throw_errno(errno, what);
    }
    sync_directory(target.parent_path(), what);
    fd.reset();
    remove_stale_temp_files(target);
    return true;
}

bool remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        throw_errno(errno, "cannot remove " + path.string());
    }
    return true;
}

bool remove_empty_directory(const std::filesystem::path& dir) noexcept {
    return ::rmdir(dir.c_str()) == 0;
}

bool process_is_running(long long pid) noexcept {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0) {
        return true;
    }
    // The process exists but belongs to someone else.
    return errno == EPERM;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> home_variable() {
    return environment_variable("HOME");
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void prepare_standard_streams() noexcept {}

std::error_code write_standard_stream(StandardStream stream, std::string_view bytes) noexcept {
    if (write_all(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, bytes)) {
        return {};
    }
    return std::error_code(errno, std::generic_category());
}

}  // namespace yarv
