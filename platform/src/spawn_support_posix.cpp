/*
 * Creates pipes with plain POSIX calls, and answers the exit questions with fixed values: no watch
 * descriptor, never held by a tracer.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "platform/errors.hpp"
#include "spawn_support_posix.hpp"

namespace platform::detail {
namespace {

void set_cloexec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        throw_os_error(last_os_error(), "cannot make pipe close-on-exec");
    }
}

}  // namespace

Pipe make_pipe() {
    std::array<int, 2> fds{};
    // Held until return, because a child started between pipe() and set_cloexec would inherit the
    // ends and could keep the pipe from reaching EOF.
    const NoSpawnUnderway no_spawn;
    if (::pipe(fds.data()) != 0) throw_os_error(last_os_error(), "cannot create pipe");
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    set_cloexec(pipe.read_end.get());
    set_cloexec(pipe.write_end.get());
    return pipe;
}

UniqueFd open_exit_watch(pid_t) noexcept { return UniqueFd(); }

bool exit_held_by_tracer(pid_t, int) noexcept { return false; }

void enlarge_pipe([[maybe_unused]] int fd, [[maybe_unused]] std::size_t size) noexcept {
#ifdef F_SETPIPE_SZ
    ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
#endif
}

}  // namespace platform::detail
