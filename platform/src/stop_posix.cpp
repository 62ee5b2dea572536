#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "libc_names_posix.hpp"
#include "platform/stop.hpp"
#include "stop_registry_posix.hpp"

namespace platform {
namespace {

// Far more tools than any run starts at once; a group that finds no free
// slot is only left out of the kill on a signal, and its signals to the
// caller go to the unclaimed set.
constexpr std::size_t kGroupSlots = 1024;
std::array<std::atomic<pid_t>, kGroupSlots> g_groups{};
std::atomic<int> g_signal{0};

// A set of signal numbers 1..128 (the most any system has), one bit each.
constexpr int kMostSignals = 128;
static_assert(NSIG - 1 <= kMostSignals, "a signal number would not fit the sets");
using SignalSet = std::array<std::atomic<std::uint64_t>, 2>;
std::array<SignalSet, kGroupSlots> g_sent{};
// Sent by a descendant that no running child's group or session holds.
SignalSet g_unclaimed{};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

void add_to(SignalSet& set, int signal_number) noexcept {
    if (signal_number < 1 || signal_number > kMostSignals) return;
    const auto bit = static_cast<unsigned>(signal_number - 1);
    set[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64));
}

void take_from(SignalSet& set, std::vector<int>& numbers) {
    for (std::size_t word = 0; word < set.size(); ++word) {
        const std::uint64_t bits = set[word].exchange(0);
        for (unsigned bit = 0; bit < 64; ++bit) {
            if ((bits >> bit & 1) != 0) numbers.push_back(static_cast<int>(word * 64 + bit + 1));
        }
    }
}

// What a signal does to a process that leaves it at its default, which is
// what the handler must stand in for when anyone but a tool sends it.
enum class Kind : unsigned char {
    // Ctrl-C, SIGTERM, a dropped terminal or ssh session (SIGHUP) and
    // SIGQUIT: the user's stop, whatever the caller had made of them.
    stop,
    // Would end the process: ends the run as a stop does.
    end,
    // A fault the process itself may cause (a bad address, abort()): one
    // that is not sent from outside goes on to what it did before.
    fault,
    // Would stop (freeze) the process: it still does, as job control expects.
    halt,
};

struct Caught {
    int number = 0;
    Kind kind = Kind::end;
    struct sigaction before {};
};

// Every signal whose default action ends or stops a process, but SIGKILL
// and SIGSTOP, which no handler can take, and SIGUSR1 and SIGUSR2, which
// are ignored: a tool may signal the processes it takes for its live peers,
// and the suite's own pid stands among them in some fixtures. Written once,
// before the handler is installed.
constexpr std::size_t kMostCaught = 160;
std::array<Caught, kMostCaught> g_caught{};
std::size_t g_caught_count = 0;
constexpr std::array<int, 2> kIgnoredSignals = {SIGUSR1, SIGUSR2};
std::array<struct sigaction, kIgnoredSignals.size()> g_ignored_before{};
struct sigaction g_child_before {};
sigset_t g_mask_before{};
struct sigaction g_action {};

Caught* caught_entry(int signal_number) noexcept {
    for (std::size_t i = 0; i < g_caught_count; ++i) {
        if (g_caught[i].number == signal_number) return &g_caught[i];
    }
    return nullptr;
}

// Where two names share a number, the first one's kind holds.
void add_caught(int number, Kind kind) noexcept {
    if (caught_entry(number) == nullptr && g_caught_count < g_caught.size()) {
        g_caught[g_caught_count++] = Caught{number, kind, {}};
    }
}

void list_caught() noexcept {
    g_caught_count = 0;
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) add_caught(s, Kind::stop);
    for (const int s : {SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGXCPU, SIGXFSZ}) add_caught(s, Kind::end);
    for (const int s : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}) add_caught(s, Kind::fault);
    for (const int s : {SIGTSTP, SIGTTIN, SIGTTOU}) add_caught(s, Kind::halt);
    // Not in every system's set, or ignored by default on the BSDs.
#ifdef __linux__
    for (const int s : {SIGPOLL, SIGPWR, SIGSTKFLT}) add_caught(s, Kind::end);
#endif
#ifdef SIGEMT
    add_caught(SIGEMT, Kind::fault);
#endif
#ifdef SIGLOST
    add_caught(SIGLOST, Kind::end);
#endif
#ifdef SIGRTMIN
    // From SIGRTMIN as the C library gives it: glibc keeps the first
    // real-time signals for its threads.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) add_caught(s, Kind::end);
#endif
}

// kill(), sigqueue() or a thread-directed kill from another process, as
// opposed to the kernel (a fault, a terminal's Ctrl-C, a write to a closed
// pipe) or this process itself (raise, abort).
bool sent_from_outside(const siginfo_t& info) noexcept {
    bool sent = info.si_code == SI_USER || info.si_code == SI_QUEUE;
#ifdef SI_TKILL
    sent = sent || info.si_code == SI_TKILL;
#endif
    return sent && info.si_pid > 0 && info.si_pid != ::getpid();
}

int slot_of(pid_t pid) noexcept {
    if (pid <= 0) return -1;
    for (std::size_t i = 0; i < g_groups.size(); ++i) {
        if (g_groups[i].load() == pid) return static_cast<int>(i);
    }
    return -1;
}

// The one running child's set; the unclaimed set while several run; null
// while none does.
SignalSet* set_of_the_running() noexcept {
    int running = -1;
    for (std::size_t i = 0; i < g_groups.size(); ++i) {
        if (g_groups[i].load() <= 0) continue;
        if (running >= 0) return &g_unclaimed;
        running = static_cast<int>(i);
    }
    return running >= 0 ? &g_sent[static_cast<std::size_t>(running)] : nullptr;
}

// Where a signal from outside is noted when a running child or a process it
// started sent it; null for anyone else. A tool leads its own session and
// group, so a process that stayed in either is the tool's; one that left
// both (a daemon) is found by its ancestors where the OS shows them, as the
// caller's descendant. While no child runs, every signal is a stranger's.
SignalSet* set_of_sender(pid_t sender) noexcept {
    SignalSet* const running = set_of_the_running();
    if (running == nullptr) return nullptr;
    if (const int slot = slot_of(sender); slot >= 0) return &g_sent[static_cast<std::size_t>(slot)];
    // getsid and getpgid are plain system calls, as safe here as kill.
    errno = 0;
    const pid_t session = ::getsid(sender);
    // A sender that is gone already (a tool's `kill` process, reaped by the
    // tool before this handler ran) can no longer be told apart. A
    // stranger's stop comes from a process that lives on (a shell, timeout,
    // CI's runner, CTest) or from the terminal, so it is taken for the
    // tool's.
    if (session < 0 && errno == ESRCH) return running;
    if (const int slot = slot_of(session); slot >= 0) return &g_sent[static_cast<std::size_t>(slot)];
    if (const int slot = slot_of(::getpgid(sender)); slot >= 0) return &g_sent[static_cast<std::size_t>(slot)];
    const pid_t self = ::getpid();
    pid_t ancestor = sender;
    // Far deeper than any tool's tree; a loop read from a reused pid ends too.
    for (int depth = 0; depth < 64; ++depth) {
        ancestor = detail::parent_process(ancestor);
        // The sender, or one between it and a tool, was reaped while it was
        // looked at: as above.
        if (ancestor == detail::kGone) return running;
        // Init, a parent outside this pid namespace, or no way to tell.
        if (ancestor <= 1) return nullptr;
        if (ancestor == self) return &g_unclaimed;
        if (const int slot = slot_of(ancestor); slot >= 0) return &g_sent[static_cast<std::size_t>(slot)];
    }
    return nullptr;
}

void set_disposition(int signal_number, const struct sigaction& action) noexcept {
    ::sigaction(signal_number, &action, nullptr);
}

void set_default(int signal_number) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    set_disposition(signal_number, action);
}

bool is_handler(const struct sigaction& action) noexcept {
    if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

bool is_ignored(const struct sigaction& action) noexcept {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// Raised here, the signal is held by the handler's mask and lands, with
// what it now does, once the handler returns.
void give_back_and_raise(const Caught& caught) noexcept {
    set_disposition(caught.number, caught.before);
    ::raise(caught.number);
}

// The first stop kills every running tool's group (that is what wakes a run
// waiting for its tool; everything else happens as the cases unwind). A
// later one ends the process as it would without the handler, but for a
// closed output (SIGPIPE), which goes on failing each write while the run
// winds down.
void stop(const Caught& caught) noexcept {
    int none = 0;
    if (g_signal.compare_exchange_strong(none, caught.number)) {
        for (auto& slot : g_groups) {
            if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
        }
        return;
    }
    if (caught.number == SIGPIPE) return;
    set_default(caught.number);
    ::raise(caught.number);
}

// As the default action would: the process stops where it is, and goes on
// from here once continued.
void halt(const Caught& caught) noexcept {
    set_default(caught.number);
    sigset_t just_this;
    ::sigemptyset(&just_this);
    ::sigaddset(&just_this, caught.number);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(caught.number);
    set_disposition(caught.number, g_action);
}

// Only what is async-signal-safe: atomics and system calls.
void on_signal(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    const Caught* const caught = caught_entry(signal_number);
    if (caught == nullptr) {
        errno = saved_errno;
        return;
    }
    if (info != nullptr && sent_from_outside(*info)) {
        if (SignalSet* const set = set_of_sender(info->si_pid); set != nullptr) {
            add_to(*set, signal_number);
            errno = saved_errno;
            return;
        }
    }
    const bool from_outside = info != nullptr && sent_from_outside(*info);
    switch (caught->kind) {
        case Kind::stop: stop(*caught); break;
        case Kind::fault:
            if (!from_outside) {
                // A fault at an instruction comes back when the handler
                // returns, to what handled it before (a sanitizer's report,
                // or the default's core dump) with its own details.
                const bool comes_back = info != nullptr && info->si_code > 0 &&
                                        (signal_number == SIGSEGV || signal_number == SIGBUS ||
                                         signal_number == SIGFPE || signal_number == SIGILL);
                if (comes_back) {
                    set_disposition(caught->number, caught->before);
                } else {
                    give_back_and_raise(*caught);
                }
                break;
            }
            [[fallthrough]];
        case Kind::end:
            if (is_ignored(caught->before)) break;
            if (is_handler(caught->before)) {
                give_back_and_raise(*caught);
                break;
            }
            stop(*caught);
            break;
        case Kind::halt:
            if (is_ignored(caught->before)) break;
            halt(*caught);
            break;
    }
    errno = saved_errno;
}

}  // namespace

StopSignalHandler::StopSignalHandler() {
    list_caught();
    g_action = {};
    g_action.sa_sigaction = on_signal;
    ::sigfillset(&g_action.sa_mask);
    // A tool's signal can come at any moment: it must not fail a write or a
    // wait of the caller's own with EINTR.
    g_action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigset_t unblock;
    ::sigemptyset(&unblock);
    for (std::size_t i = 0; i < g_caught_count; ++i) {
        ::sigaction(g_caught[i].number, &g_action, &g_caught[i].before);
        ::sigaddset(&unblock, g_caught[i].number);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kIgnoredSignals.size(); ++i) {
        ::sigaction(kIgnoredSignals[i], &ignore, &g_ignored_before[i]);
    }
    // What a caller may hand down through exec and the runner depends on: an
    // ignored SIGCHLD has the kernel reap each tool before it can be waited
    // for, and a blocked stop signal would never stop the run.
    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    ::sigemptyset(&child_default.sa_mask);
    ::sigaction(SIGCHLD, &child_default, &g_child_before);
    ::sigaddset(&unblock, SIGCHLD);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, &g_mask_before);
}

StopSignalHandler::~StopSignalHandler() {
    for (std::size_t i = 0; i < g_caught_count; ++i) ::sigaction(g_caught[i].number, &g_caught[i].before, nullptr);
    for (std::size_t i = 0; i < kIgnoredSignals.size(); ++i) {
        ::sigaction(kIgnoredSignals[i], &g_ignored_before[i], nullptr);
    }
    ::sigaction(SIGCHLD, &g_child_before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &g_mask_before, nullptr);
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
        // Claimed with a placeholder, so that the set is empty before any
        // signal can be noted in it for this group.
        if (g_groups[i].compare_exchange_strong(free, -1)) {
            for (auto& word : g_sent[i]) word.store(0);
            g_groups[i].store(static_cast<pid_t>(group));
            slot_ = static_cast<int>(i);
            break;
        }
    }
    // A signal that came before the slot was filled killed every group but
    // this one.
    if (g_signal.load() != 0) ::kill(-static_cast<pid_t>(group), SIGKILL);
}

TrackedGroup::~TrackedGroup() {
    if (slot_ < 0) return;
    // Ended while still tracked, none of the group can signal the caller
    // after it is no longer known as a tool's. Its leader is not reaped
    // yet, so the group id still names this group alone.
    ::kill(-static_cast<pid_t>(g_groups[static_cast<std::size_t>(slot_)].load()), SIGKILL);
    g_groups[static_cast<std::size_t>(slot_)].store(0);
}

HeldSignals::HeldSignals() noexcept {
    sigset_t caught;
    ::sigemptyset(&caught);
    for (std::size_t i = 0; i < g_caught_count; ++i) ::sigaddset(&caught, g_caught[i].number);
    held_ = ::pthread_sigmask(SIG_BLOCK, &caught, &before_) == 0;
}

void HeldSignals::release() noexcept {
    if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    held_ = false;
}

std::vector<int> TrackedGroup::take_signals_sent() const {
    std::vector<int> numbers;
    if (slot_ >= 0) take_from(g_sent[static_cast<std::size_t>(slot_)], numbers);
    take_from(g_unclaimed, numbers);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

}  // namespace detail
}  // namespace platform
