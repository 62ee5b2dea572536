#include <signal.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "libc_names_posix.hpp"
#include "platform/stop.hpp"
#include "stop_registry_posix.hpp"

namespace platform {
namespace {

// Far more tools than any run starts at once; a group that finds no free
// slot is only left out of the kill on a signal.
constexpr std::size_t kGroupSlots = 1024;
std::array<std::atomic<pid_t>, kGroupSlots> g_groups{};
std::atomic<int> g_signal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// A dropped terminal or ssh session (SIGHUP) and SIGQUIT stop a run as
// Ctrl-C and SIGTERM do.
constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A tool may signal the processes it takes for its live peers; the suite's
// own pid stands among them in some fixtures.
constexpr std::array<int, 2> kIgnoredSignals = {SIGUSR1, SIGUSR2};

// What each signal did before the handler came, given back when it goes: a
// caller that ignored SIGUSR1 itself, or handled SIGINT, keeps that.
std::array<struct sigaction, kStopSignals.size()> g_stop_before{};
std::array<struct sigaction, kIgnoredSignals.size()> g_ignored_before{};

void set_disposition(int signal_number, void (*handler)(int)) noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

// Only what is async-signal-safe. Killing the groups is what wakes a run
// that waits for its tool; everything else happens as the cases unwind.
void on_signal(int signal_number) {
    const int saved_errno = errno;
    // Once is enough: the next stop signal, of any of the kinds, ends the
    // process the ordinary way.
    for (const int other : kStopSignals) set_disposition(other, SIG_DFL);
    int none = 0;
    g_signal.compare_exchange_strong(none, signal_number);
    for (auto& slot : g_groups) {
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
    }
    errno = saved_errno;
}

}  // namespace

StopSignalHandler::StopSignalHandler() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &action, &g_stop_before[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kIgnoredSignals.size(); ++i) {
        ::sigaction(kIgnoredSignals[i], &ignore, &g_ignored_before[i]);
    }
}

StopSignalHandler::~StopSignalHandler() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &g_stop_before[i], nullptr);
    for (std::size_t i = 0; i < kIgnoredSignals.size(); ++i) {
        ::sigaction(kIgnoredSignals[i], &g_ignored_before[i], nullptr);
    }
}

int stop_signal() noexcept { return g_signal.load(); }

std::string signal_name(int signal_number) {
    if (const std::string abbreviation = detail::signal_abbreviation(signal_number); !abbreviation.empty()) {
        return "SIG" + abbreviation;
    }
    return "signal " + std::to_string(signal_number);
}

namespace detail {

TrackedGroup::TrackedGroup(std::int64_t group) noexcept {
    for (std::size_t i = 0; i < g_groups.size(); ++i) {
        pid_t free = 0;
        if (g_groups[i].compare_exchange_strong(free, static_cast<pid_t>(group))) {
            slot_ = static_cast<int>(i);
            break;
        }
    }
    // A signal that came before the slot was filled killed every group but
    // this one.
    if (g_signal.load() != 0) ::kill(-static_cast<pid_t>(group), SIGKILL);
}

TrackedGroup::~TrackedGroup() {
    if (slot_ >= 0) g_groups[static_cast<std::size_t>(slot_)].store(0);
}

}  // namespace detail
}  // namespace platform
