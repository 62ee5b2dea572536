// Ctrl-C or SIGTERM while tools run. The handler kills every tool's process
// group at once and notes the signal; from then on run() and TempDir::create
// throw Interrupted, so each case unwinds and its directory goes with it, and
// the program ends with 128 + the signal number, as a shell reports a
// command that a signal stopped. A second such signal ends the process at
// once, as it would without the handler.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace platform {

// Installs the handler for SIGINT and SIGTERM; the former handlers come
// back when it is destroyed. One at a time per process.
class StopSignalHandler {
public:
    StopSignalHandler();
    StopSignalHandler(const StopSignalHandler&) = delete;
    StopSignalHandler& operator=(const StopSignalHandler&) = delete;
    ~StopSignalHandler();
};

// The signal that asked the process to stop, 0 while none did.
int interrupt_signal() noexcept;

// "SIGSEGV"; "signal 77" for a number without a name.
std::string signal_name(int signal_number);

// Thrown by run() and by TempDir::create once the process is being stopped.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal_number);
};

// Throws Interrupted once a stop signal came.
void throw_if_interrupted();

// A child's process group, killed by the signal handler while registered.
// Lock-free, so the handler may read the registry.
class TrackedGroup {
public:
    explicit TrackedGroup(pid_t group) noexcept;
    TrackedGroup(const TrackedGroup&) = delete;
    TrackedGroup& operator=(const TrackedGroup&) = delete;
    ~TrackedGroup();

private:
    int slot_ = -1;
};

}  // namespace platform
