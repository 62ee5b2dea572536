// Ctrl-C or SIGTERM while tools run: their process groups are killed at
// once, the temporary directories still in use are removed, then the process
// exits with 128 + the signal number, as a shell reports a command that a
// signal stopped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace platform {

// Installs the handlers for SIGINT and SIGTERM and a thread that finishes
// the clean-up once one arrives; the former handlers come back when it is
// destroyed. One at a time per process.
class InterruptCleanup {
public:
    // `program` starts the line written to stderr on the way out.
    explicit InterruptCleanup(std::string program);
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
    ~InterruptCleanup();

private:
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::thread watcher_;
};

// The signal that asked the process to stop, 0 while none did.
int interrupt_signal() noexcept;

// "SIGSEGV"; "signal 77" for a number without a name.
std::string signal_name(int signal_number);

// Thrown by run() and by TempDir::create once the process is being stopped,
// so that a case unwinds and its directory goes with it.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal_number);
};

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

// Directories that the clean-up waits for, and removes itself if their
// owners do not finish in time. add throws Interrupted once stopping began.
void track_directory(const std::filesystem::path& dir);
void untrack_directory(const std::filesystem::path& dir) noexcept;

}  // namespace platform
