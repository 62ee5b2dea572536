#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/errors.hpp"
#include "spawn_support_posix.hpp"

namespace platform::detail {

std::array<int, 2> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw_os_error(last_os_error(), "cannot create pipe");
    return fds;
}

// pipe2 makes both ends close-on-exec at once: nothing to exclude.
SpawnSection::SpawnSection() = default;
SpawnSection::~SpawnSection() = default;

int open_exit_watch(pid_t child) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); }

void enlarge_pipe(int fd, std::size_t size) noexcept { ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)); }

}  // namespace platform::detail
