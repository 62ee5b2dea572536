/*
 * Makes pipes and detects exits for child processes on Linux. The descriptor from open_exit_watch,
 * negative when the kernel gives none, can be handed to exit_held_by_tracer, which reads /proc to
 * tell a child that has exited but is still traced.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "spawn_support_posix.hpp"

namespace platform::detail {

Pipe make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw_os_error(last_os_error(), "cannot create pipe");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

UniqueFd open_exit_watch(pid_t child) noexcept {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
}

namespace {

// The number after `label` in a /proc status text; -1 when missing.
long status_number(std::string_view status, std::string_view label) {
    const std::size_t at = status.find(label);
    if (at == std::string_view::npos) return -1;
    return std::strtol(status.data() + at + label.size(), nullptr, 10);
}

}  // namespace

bool exit_held_by_tracer(pid_t child, int exit_watch) noexcept {
    if (exit_watch >= 0) {
        // A pidfd polls readable once the process has exited, so with a zero timeout nothing ready
        // means it still runs.
        pollfd ready{exit_watch, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) return false;
    }
    std::array<char, 4096> buffer{};
    std::string path = "/proc/";
    try {
        path += std::to_string(child) + "/status";
    } catch (...) {
        return false;
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    // One byte stays unread, so the zero-filled buffer ends in a NUL and strtol in status_number
    // cannot run past it.
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return false;
    const std::string_view status(buffer.data(), static_cast<std::size_t>(n));
    // Without an exit watch, a zombie main thread with others still running
    // has not exited.
    const bool zombie = status.find("\nState:\tZ") != std::string_view::npos;
    const bool one_thread = exit_watch >= 0 || status_number(status, "\nThreads:\t") <= 1;
    // TracerPid is 0 when nobody traces the child, and a missing label gives -1, so both fail the
    // test.
    return zombie && one_thread && status_number(status, "\nTracerPid:\t") > 0;
}

void enlarge_pipe(int fd, std::size_t size) noexcept { ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)); }

}  // namespace platform::detail
