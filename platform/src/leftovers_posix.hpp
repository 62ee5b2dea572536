// What a run's tool leaves running when it ends. On Linux the caller is made
// the sub-reaper of its tools' descendants, so that even a daemon in a
// session of its own comes back to it and can be ended with the run
// (leftovers_linux.cpp); elsewhere nothing is found (leftovers_posix.cpp)
// and only the tool's process group is killed, by the runner itself.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace platform::detail {

// "NAME=value" for a child's environment, marking what its run starts (a
// fresh value each call); empty where the sweep reads no environments.
std::string run_mark();

class Leftovers {
public:
    // Made right before the child is started: until attach(), no other run
    // sweeps, so none takes the new child for a leftover of its own.
    Leftovers();
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;
    ~Leftovers();

    // `mark` is the one run_mark() made for this child.
    void attach(pid_t child, const std::string& mark) noexcept;

    // Kills and reaps every process this run's child left behind, the child
    // itself excepted (it is the caller's to reap). The ones that still ran
    // (a zombie did not; a process whose main thread alone has ended did)
    // are returned, by pid. Only the caller's own descendants are read, and
    // each is stopped as it is found until a reading finds nothing new, so
    // that none forks or hops out of sight before all are killed. Call once
    // the child has exited, before it is reaped; later calls find nothing
    // more to do. It also reaps every orphan that came back to the caller
    // and has ended outside the caller's session, whoever's it was.
    std::vector<LeftProcess> end_all() noexcept;

    // The freezing ran out of time, and the sweep killed what it had
    // found without knowing that nothing else was left.
    bool gave_up() const noexcept { return gave_up_; }

private:
    std::unique_lock<std::mutex> hold_;
    std::string token_;  // the value of the run's mark
    pid_t child_ = -1;
    unsigned long long started_ = 0;  // the child's start, in clock ticks since boot
    bool swept_ = false;
    bool gave_up_ = false;
};

}  // namespace platform::detail
