// What some supervisors hand down through exec: SIGCHLD ignored, and the
// stop signals, SIGPIPE and SIGCHLD blocked.
#pragma once

#include <signal.h>

namespace platform_test {

inline void inherit_a_careless_start() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGCHLD, &ignore, nullptr);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) ::sigaddset(&blocked, s);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

}  // namespace platform_test
