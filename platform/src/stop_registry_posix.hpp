// The runs that a stop signal must end at once: the runner registers each
// child's process group here while the child runs, and the stop handler
// (stop_*.cpp) kills every registered one. The handler also notes here the
// signals that a registered child, or a process it started, sends to the
// caller: those are the tool's doing, not a stop.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace platform::detail {

// Lock-free, so the signal handler may read the registry.
class TrackedGroup {
public:
    // POSIX: the process group id.
    explicit TrackedGroup(std::int64_t group) noexcept;
    TrackedGroup(const TrackedGroup&) = delete;
    TrackedGroup& operator=(const TrackedGroup&) = delete;
    ~TrackedGroup();

    // The signals, by number and each once, that this group's process or
    // one it started sent to the caller since the last call, together with
    // those sent by a descendant that no running child claims (a daemon
    // whose starter has exited). Empty while no StopSignalHandler stands.
    std::vector<int> take_signals_sent() const;

private:
    int slot_ = -1;
};

// Keeps the stop handler's signals off the calling thread from before a
// child starts until its group is tracked: a tool that signals its parent
// at once must find itself registered, or its signal would read as a
// stranger's stop. The suite runs its tools from one thread; a signal that
// another thread takes meanwhile is not held. Unlike SignalsHeld it holds
// the fault signals too: a SIGTRAP or SIGSEGV the tool sends would read as
// this process's own fault.
class HeldSignals {
public:
    HeldSignals() noexcept;
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    ~HeldSignals() { release(); }

    // Lets them in again (a held one lands now); later calls do nothing.
    void release() noexcept;

private:
    sigset_t before_{};
    bool held_ = false;
};

// The parent of `pid` (0: one outside this pid namespace); kGone once the
// process is reaped, kUnknown where the OS gives no way to read it.
// Async-signal-safe: the stop handler calls it to tell a tool's daemon,
// re-parented to the caller, from a stranger.
inline constexpr pid_t kGone = -2;
inline constexpr pid_t kUnknown = -1;
pid_t parent_process(pid_t pid) noexcept;

}  // namespace platform::detail
