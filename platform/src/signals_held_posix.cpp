#include "platform/signals_held.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace platform {

SignalsHeld::SignalsHeld() noexcept {
    static_assert(sizeof(sigset_t) <= sizeof before_ && alignof(sigset_t) <= 8);
    sigset_t all;
    ::sigfillset(&all);
    // A fault of this thread while it is blocked would end the process
    // without its own report.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) ::sigdelset(&all, fault);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    std::memcpy(before_, &before, sizeof before);
}

SignalsHeld::~SignalsHeld() {
    sigset_t before;
    std::memcpy(&before, before_, sizeof before);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace platform
