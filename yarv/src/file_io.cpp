#include "yarv/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace yarv {
namespace {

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

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool UniqueFd::close_checked() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw_errno(errno, "cannot read " + path.string());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw_errno(errno, "cannot read " + path.string());
    }
    if (S_ISDIR(info.st_mode)) {
        throw_errno(EISDIR, "cannot read " + path.string());
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, "cannot read " + path.string());
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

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

bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                           Replace replace) {
    // Same directory as the target: rename() and link() cannot cross file systems.
    const std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::string name = pattern;
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        throw_errno(errno, "cannot create a temporary file beside " + target.string());
    }
    const std::filesystem::path temp(name);
    TempFileGuard guard(temp);
    const std::string what = "cannot write " + target.string();
    if (::fchmod(fd.get(), mode) != 0) {
        throw_errno(errno, what);
    }
    if (!write_all(fd.get(), bytes)) {
        throw_errno(errno, what);
    }
    if (::fsync(fd.get()) != 0) {
        throw_errno(errno, what);
    }
    if (!fd.close_checked()) {
        throw_errno(errno, what);
    }
    if (replace == Replace::allowed) {
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            throw_errno(errno, what);
        }
        guard.disarm();
        return true;
    }
    // link() refuses an existing target atomically; the guard then drops the temporary name.
    if (::link(temp.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw_errno(errno, what);
    }
    return true;
}

void create_directories_or_throw(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw std::system_error(error, "cannot create " + dir.string());
    }
}

std::vector<std::string> directory_entry_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            return names;
        }
        throw std::system_error(error, "cannot list " + dir.string());
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) {
        throw std::system_error(error, "cannot list " + dir.string());
    }
    return names;
}

bool is_directory_no_throw(const std::filesystem::path& path) noexcept {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace yarv
