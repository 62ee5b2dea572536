// Stopping the program while tools run (Ctrl-C, SIGTERM, a closed terminal).
// The handler kills every running tool's process group at once and notes the
// signal; from then on run() throws Interrupted, so each case unwinds and its
// directory goes with it, and the program ends with 128 + the signal number,
// as a shell reports a command that a signal stopped. After the first such
// signal the handler gives way: a second one ends the process as it would
// without the handler.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT, and ignores
// SIGUSR1 and SIGUSR2 (a tool may signal the pids it believes are its
// peers, the suite's among them); children still start with every signal at
// its default. On Windows: the console control handler. When it is
// destroyed each of those signals does again what it did before. One at a
// time per process.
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
