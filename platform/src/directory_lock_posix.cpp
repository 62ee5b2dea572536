/*
 * Takes an exclusive flock on a directory, polling without blocking until it succeeds or the
 * patience runs out. The open descriptor inside Held is the lock: moving a DirectoryLock hands it
 * on, and closing it gives the lock up.
 */
#include "platform/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/errors.hpp"
#include "unique_fd_posix.hpp"

namespace platform {

struct DirectoryLock::Held {
    detail::UniqueFd fd;
};

std::optional<DirectoryLock> DirectoryLock::acquire(const std::filesystem::path& dir,
                                                    std::chrono::milliseconds patience) {
    detail::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) throw_os_error(last_os_error(), dir.string());
    // Kept as a plain number because the descriptor moves into Held before the loop. From then on
    // Held owns it, so a throw or a timeout closes it too.
    const int locked = fd.get();
    std::unique_ptr<Held> held(new Held{std::move(fd)});
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(locked, LOCK_EX | LOCK_NB) == 0) return DirectoryLock(std::move(held));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) throw_os_error(last_os_error(), dir.string());
        // Checked after an attempt, so a patience of zero still tries once.
        if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
        // A holder keeps it for a few renames: a short poll costs nothing,
        // and unlike a blocking flock it gives up in time.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

DirectoryLock::DirectoryLock(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
// Defaulted here, where Held is complete: the header only declares it, and deleting it needs the
// full type.
DirectoryLock::DirectoryLock(DirectoryLock&&) noexcept = default;
DirectoryLock& DirectoryLock::operator=(DirectoryLock&&) noexcept = default;
DirectoryLock::~DirectoryLock() = default;

}  // namespace platform
