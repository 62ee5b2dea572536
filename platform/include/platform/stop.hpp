// Stopping the program while tools run (Ctrl-C, SIGTERM, a closed terminal,
// a closed output). The handler kills every running tool's process group at
// once and notes the signal; from then on run() throws Interrupted, so each
// case unwinds and its directory goes with it, and the program ends with
// 128 + the signal number, as a shell reports a command that a signal
// stopped. After the first such signal the handler gives way: a second one
// ends the process as it would without the handler (a closed output goes on
// failing each write instead).
//
// A tool may signal the caller's pid, which some fixtures give it as a live
// peer's. A signal that a running tool, or a process it started, sends is
// noted for its run (Output::signals_sent) and does nothing else: it
// neither stops, freezes nor ends the caller. The tool's are those from its
// session or group and, on Linux, from the caller's descendants; while a
// tool runs, a sender already reaped when the handler looks is taken for
// its too (a stranger's stop comes from a process that lives on, or from
// the terminal). While no tool runs, every signal is a stranger's.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Installs the handler for every signal whose default action ends or stops
// the process (SIGKILL and SIGSTOP cannot be caught), and ignores SIGUSR1
// and SIGUSR2; children still start with every signal at its default. Sent
// by anyone but a tool:
// - SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run, whatever the caller
//   had made of them;
// - the others that would end the process stop the run too (SIGPIPE: the
//   output was closed), unless the caller ignored or handled them, which
//   still holds;
// - a fault of the process's own (SIGSEGV at an address, abort()) goes to
//   what handled it before: a sanitizer's report, or the crash;
// - SIGTSTP, SIGTTIN and SIGTTOU stop (freeze) the process, as job control
//   expects.
// It also sets what the runner depends on, whatever the caller handed
// down: SIGCHLD at its default, and those signals and SIGCHLD unblocked in
// the calling thread (threads started later inherit that). On Windows: the
// console control handler. When it is destroyed each of those signals does
// again what it did before, and the mask is as it was. One at a time per
// process, made on the main thread before any other.
class StopSignalHandler {
public:
    StopSignalHandler();
    StopSignalHandler(const StopSignalHandler&) = delete;
    StopSignalHandler& operator=(const StopSignalHandler&) = delete;
    ~StopSignalHandler();
};

// The signal that asked the process to stop, 0 while none did. Ctrl-C on
// Windows reads as 2 (SIGINT).
int stop_signal() noexcept;

// "SIGSEGV"; "signal 77" for a number without a name.
std::string signal_name(int signal_number);

// Thrown by run() once the process is being stopped.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal_number);
};

// Throws Interrupted once a stop signal came.
void throw_if_interrupted();

}  // namespace platform
