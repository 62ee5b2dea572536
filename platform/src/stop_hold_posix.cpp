#include "stop_hold_posix.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

namespace platform::detail {
namespace {

// Those whose default action ends the process and that a user sends to stop
// a run.
constexpr std::array<int, 4> kHeld = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds may overlap (runs on several threads sweep at once): the first
// takes the signals, the last gives them back.
struct HoldState {
    std::mutex mutex;
    int depth = 0;
};

HoldState& hold_state() {
    static HoldState state;
    return state;
}

// What each signal did before the hold; the handler reads it.
std::array<struct sigaction, kHeld.size()> g_before{};
std::atomic<unsigned> g_pending{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

void on_held(int signal_number, siginfo_t* info, void* context);

struct sigaction hold_action() {
    struct sigaction action {};
    action.sa_sigaction = on_held;
    action.sa_flags = SA_SIGINFO;
    ::sigfillset(&action.sa_mask);
    return action;
}

bool is_hold(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_held;
}

// A handler may have set other dispositions (the stop handler gives way to
// the default after the first signal): those become what is given back.
void take_again() {
    const struct sigaction hold = hold_action();
    for (std::size_t i = 0; i < kHeld.size(); ++i) {
        struct sigaction now {};
        ::sigaction(kHeld[i], nullptr, &now);
        if (is_hold(now)) continue;
        g_before[i] = now;
        ::sigaction(kHeld[i], &hold, nullptr);
    }
}

void on_held(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    for (std::size_t i = 0; i < kHeld.size(); ++i) {
        if (kHeld[i] != signal_number) continue;
        const struct sigaction before = g_before[i];
        const bool plain = (before.sa_flags & SA_SIGINFO) == 0;
        if (plain && before.sa_handler == SIG_DFL) {
            g_pending.fetch_or(1u << i);
        } else if (!plain || before.sa_handler != SIG_IGN) {
            if ((before.sa_flags & SA_RESETHAND) != 0) {
                g_before[i] = {};
                g_before[i].sa_handler = SIG_DFL;
            }
            if ((before.sa_flags & SA_SIGINFO) != 0) {
                before.sa_sigaction(signal_number, info, context);
            } else {
                before.sa_handler(signal_number);
            }
            take_again();
        }
    }
    errno = saved_errno;
}

}  // namespace

StopSignalHold::StopSignalHold() noexcept {
    HoldState& state = hold_state();
    const std::lock_guard lock(state.mutex);
    if (state.depth++ > 0) return;
    g_pending.store(0);
    sigset_t held;
    sigemptyset(&held);
    for (const int s : kHeld) sigaddset(&held, s);
    sigset_t before_mask;
    // Not cut between reading a disposition and replacing it.
    ::pthread_sigmask(SIG_BLOCK, &held, &before_mask);
    take_again();
    ::pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
}

StopSignalHold::~StopSignalHold() {
    HoldState& state = hold_state();
    const std::lock_guard lock(state.mutex);
    if (--state.depth > 0) return;
    sigset_t held;
    sigemptyset(&held);
    for (const int s : kHeld) sigaddset(&held, s);
    sigset_t before_mask;
    ::pthread_sigmask(SIG_BLOCK, &held, &before_mask);
    for (std::size_t i = 0; i < kHeld.size(); ++i) {
        struct sigaction now {};
        ::sigaction(kHeld[i], nullptr, &now);
        // Someone else set it meanwhile: theirs stands.
        if (is_hold(now)) ::sigaction(kHeld[i], &g_before[i], nullptr);
    }
    const unsigned pending = g_pending.exchange(0);
    for (std::size_t i = 0; i < kHeld.size(); ++i) {
        if ((pending & (1u << i)) != 0) ::kill(::getpid(), kHeld[i]);
    }
    // Delivered here, once unblocked, by the action given back.
    ::pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
}

}  // namespace platform::detail
