// A few steps that no stop signal may cut in two: while a SignalsHeld lives,
// a signal that would end or stop the process (a second Ctrl-C, CTest's
// SIGTERM, a tool signalling the suite) waits, and takes effect once the
// steps are done. SIGKILL cannot wait: what is held must be short, and
// recoverable after a kill.
#pragma once

namespace platform {

// POSIX: every signal but SIGKILL, SIGSTOP and the faults the calling thread
// itself raises is blocked for the calling thread, whose other threads
// (the runner's readers) live only while a tool runs. Windows: the stop
// handler of stop.hpp lets a second console event, which would end the
// process, wait until the last hold ends.
class SignalsHeld {
public:
    SignalsHeld() noexcept;
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld();

private:
    // POSIX: the mask the thread had (a sigset_t), given back at the end.
    alignas(8) unsigned char before_[128];
};

}  // namespace platform
