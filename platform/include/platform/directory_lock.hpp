// One holder at a time for work on a directory's files, across processes
// and threads. The lock leaves no file behind, and a holder that dies (even
// by SIGKILL) lets it go.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace platform {

class DirectoryLock {
public:
    // Waits up to `patience` while another holder has it; nullopt when that
    // holder kept it so long. Throws std::system_error carrying the OS
    // error, with the path as its text. POSIX: flock on the directory
    // itself. Windows: a named mutex of the session, after the directory's
    // absolute path; it is released by the thread that took it.
    static std::optional<DirectoryLock> acquire(const std::filesystem::path& dir, std::chrono::milliseconds patience);

    DirectoryLock(DirectoryLock&&) noexcept;
    DirectoryLock& operator=(DirectoryLock&&) noexcept;
    ~DirectoryLock();

private:
    struct Held;
    explicit DirectoryLock(std::unique_ptr<Held> held) noexcept;
    std::unique_ptr<Held> held_;
};

}  // namespace platform
