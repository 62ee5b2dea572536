// Small POSIX file helpers: owned descriptors, whole-file reads, atomic writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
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

// Whole file, or nullopt when it (or a directory on its path) does not exist.
// Other failures throw std::system_error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// Loops over short writes and EINTR. False on any other failure.
bool write_all(int fd, std::string_view bytes) noexcept;

enum class Replace { allowed, forbidden };

// Writes a temporary file beside `target` and moves it into place, so readers
// see the old content or the new one, never a torn mix. With Replace::forbidden an
// existing target is left alone and the result is false. Throws
// std::system_error on failure; the temporary file never stays behind.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           mode_t mode, Replace replace);

void create_directories_or_throw(const std::filesystem::path& dir);

// Entry names of a directory; empty when it does not exist. Throws otherwise.
std::vector<std::string> directory_entry_names(const std::filesystem::path& dir);

bool is_directory_no_throw(const std::filesystem::path& path) noexcept;

}  // namespace yarv
