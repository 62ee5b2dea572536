#include "platform/interrupt.hpp"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Far more tools than any run starts at once; a group that finds no free
// slot is only left out of the kill on a signal.
constexpr std::size_t kGroupSlots = 1024;
std::array<std::atomic<pid_t>, kGroupSlots> g_groups{};
std::atomic<int> g_signal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

constexpr std::array<int, 2> kStopSignals = {SIGINT, SIGTERM};

// Only what is async-signal-safe. Killing the groups is what wakes a run
// that waits for its tool; everything else happens as the cases unwind.
void on_signal(int signal_number) {
    const int saved_errno = errno;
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
    // Once is enough: a second Ctrl-C stops the process the ordinary way.
    action.sa_flags = SA_RESETHAND;
    for (const int signal_number : kStopSignals) ::sigaction(signal_number, &action, nullptr);
}

StopSignalHandler::~StopSignalHandler() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    for (const int signal_number : kStopSignals) ::sigaction(signal_number, &fallback, nullptr);
}

int interrupt_signal() noexcept { return g_signal.load(); }

std::string signal_name(int signal_number) {
    // sigabbrev_np is thread-safe, unlike strsignal.
    if (const char* abbreviation = ::sigabbrev_np(signal_number)) return std::string("SIG") + abbreviation;
    return "signal " + std::to_string(signal_number);
}

Interrupted::Interrupted(int signal_number)
    : std::runtime_error("stopped by " + signal_name(signal_number)) {}

void throw_if_interrupted() {
    if (const int signal_number = interrupt_signal(); signal_number != 0) throw Interrupted(signal_number);
}

TrackedGroup::TrackedGroup(pid_t group) noexcept {
    for (std::size_t i = 0; i < g_groups.size(); ++i) {
        pid_t free = 0;
        if (g_groups[i].compare_exchange_strong(free, group)) {
            slot_ = static_cast<int>(i);
            break;
        }
    }
    // A signal that came before the slot was filled killed every group but
    // this one.
    if (g_signal.load() != 0) ::kill(-group, SIGKILL);
}

TrackedGroup::~TrackedGroup() {
    if (slot_ >= 0) g_groups[static_cast<std::size_t>(slot_)].store(0);
}

}  // namespace platform
