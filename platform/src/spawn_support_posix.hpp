// The parts of starting and watching a child that Linux does in one call
// and other POSIX systems in several (spawn_support_linux.cpp,
// spawn_support_posix.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <shared_mutex>

#include "unique_fd_posix.hpp"

namespace platform::detail {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// A pipe whose two ends are close-on-exec before any child can start, so a
// child of another run holds a write end no longer than until its program
// starts. Throws std::system_error.
Pipe make_pipe();

// Children are started side by side; each holds a copy of every
// descriptor of this process from the moment it is made until its program
// starts, when the close-on-exec ones close: a moment after posix_spawn has
// returned to its starter.
inline std::shared_mutex& spawn_mutex() {
    static std::shared_mutex mutex;
    return mutex;
}

// Held while a child is started.
class SpawnSection {
public:
    SpawnSection() : lock_(spawn_mutex()) {}

private:
    std::shared_lock<std::shared_mutex> lock_;
};

// Held while no child is being started: no new copy of a pipe end can be
// made meanwhile, and the last ones close a moment after it is taken. Where
// a pipe is made close-on-exec in two steps, it is made under this too.
class NoSpawnUnderway {
public:
    NoSpawnUnderway() : lock_(spawn_mutex()) {}

private:
    std::unique_lock<std::shared_mutex> lock_;
};

// A descriptor that polls readable once the child has exited, none where
// the OS has none (the run then looks every few milliseconds).
UniqueFd open_exit_watch(pid_t child) noexcept;

// The child has exited but a tracer holds its status (a helper it left that
// traced it, as crash reporters do): its parent hears of the exit only once
// that tracer is gone. `exit_watch` is open_exit_watch()'s. Always false
// where the OS gives no way to tell.
bool exit_held_by_tracer(pid_t child, int exit_watch) noexcept;

// Asks for a larger pipe buffer where the OS lets one be asked for: fewer
// wake-ups for a child that writes a lot. A hint only.
void enlarge_pipe(int fd, std::size_t size) noexcept;

}  // namespace platform::detail
