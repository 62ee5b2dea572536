// The jobs of the runs in progress, ended by the console control handler.
#pragma once

#include <windows.h>

#include <atomic>

namespace platform::windows {

// Registers a job for the time of one run. When a stop event came before or
// while it is registered, the job is terminated.
class TrackedJob {
public:
    explicit TrackedJob(HANDLE job) noexcept;
    TrackedJob(const TrackedJob&) = delete;
    TrackedJob& operator=(const TrackedJob&) = delete;
    ~TrackedJob();

private:
    int slot_ = -1;
};

// How many SignalsHeld live: while any does, the console handler keeps a
// second event, which would end the process, waiting.
std::atomic<int>& signal_holds() noexcept;

// The exit code that a process gets when the runner ends it: the status a
// console program has when Ctrl-C ends it.
inline constexpr UINT kEndedByRunner = 0xC000013A;

}  // namespace platform::windows
