// What a run's tool leaves running when it ends. On Linux the caller is made
// the sub-reaper of its tools' descendants, so that even a daemon in a
// session of its own comes back to it and can be ended with the run
// (leftovers_linux.cpp); elsewhere nothing is found (leftovers_posix.cpp)
// and only the tool's process group is killed, by the runner itself.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <vector>

#include "platform/child_process.hpp"

namespace platform::detail {

class Leftovers {
public:
    // Made right before the child is started: until attach(), no other run
    // sweeps, so none takes the new child for a leftover of its own.
    Leftovers();
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;
    ~Leftovers();

    void attach(pid_t child) noexcept;

    // Kills and reaps every process this run's child left behind, the child
    // itself excepted (it is the caller's to reap). The ones that still ran
    // (a zombie did not; a process whose main thread alone has ended did)
    // are returned, by pid. Only the caller's own descendants are read, and
    // each is stopped as it is found until a reading finds nothing new, so
    // that none forks or hops out of sight before all are killed. Call once
    // the child has exited, before it is reaped; later calls find nothing
    // more to do.
    std::vector<LeftProcess> end_all() noexcept;

private:
    std::unique_lock<std::mutex> hold_;
    pid_t child_ = -1;
    unsigned long long started_ = 0;  // the child's start, in clock ticks since boot
    bool swept_ = false;
};

}  // namespace platform::detail
