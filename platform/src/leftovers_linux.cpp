#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "leftovers_posix.hpp"
#include "stop_hold_posix.hpp"
#include "sweep_rules_linux.hpp"
#include "unique_fd_posix.hpp"

namespace platform::detail {
namespace {

// The runs of this process whose tools are out, for telling their leftovers
// apart; its mutex also keeps a sweep from running while a child starts.
struct Registry {
    std::mutex mutex;
    std::vector<ActiveRun> runs;
    // The caller's own children when its first run began (pid, start), set
    // once by that run: never claimed, never reaped. A forked copy of the
    // caller has its own first run.
    std::optional<std::vector<std::pair<pid_t, unsigned long long>>> before_first_run;
    pid_t recorded_by = 0;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The whole file, or nothing when it cannot be opened (the process is gone).
std::optional<std::string> read_file(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

std::string proc_path(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::optional<ProcessInfo> read_process(pid_t pid) {
    const std::optional<std::string> stat = read_file(proc_path(pid, "stat"));
    if (!stat) return std::nullopt;
    return parse_stat(pid, *stat);
}

std::vector<pid_t> numbered_entries(const std::string& dir_path) {
    std::vector<pid_t> numbers;
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) return numbers;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long n = std::strtol(entry->d_name, &end, 10);
        if (n > 0 && end != entry->d_name && *end == '\0') numbers.push_back(static_cast<pid_t>(n));
    }
    ::closedir(dir);
    return numbers;
}

void append_pids(const std::string& text, std::vector<pid_t>& out) {
    const char* cursor = text.c_str();
    for (;;) {
        char* end = nullptr;
        const long n = std::strtol(cursor, &end, 10);
        if (end == cursor) return;
        if (n > 0) out.push_back(static_cast<pid_t>(n));
        cursor = end;
    }
}

// The kernel lists each thread's children (CONFIG_PROC_CHILDREN); where it
// does not, every process on the machine is read and sorted by parent.
bool kernel_lists_children() {
    static const bool lists = ::access(("/proc/self/task/" + std::to_string(::getpid()) + "/children").c_str(), R_OK) == 0;
    return lists;
}

class ChildLister {
public:
    ChildLister() {
        if (kernel_lists_children()) return;
        for (const pid_t pid : numbered_entries("/proc")) {
            if (const auto info = read_process(pid)) by_parent_.emplace(info->parent, pid);
        }
    }

    // Children of every thread of `pid`; `whole_group` when more than the
    // main thread may have them.
    std::vector<pid_t> children_of(pid_t pid, bool whole_group) const {
        std::vector<pid_t> children;
        if (!kernel_lists_children()) {
            const auto range = by_parent_.equal_range(pid);
            for (auto it = range.first; it != range.second; ++it) children.push_back(it->second);
            return children;
        }
        const std::string task = proc_path(pid, "task");
        const std::vector<pid_t> threads = whole_group ? numbered_entries(task) : std::vector<pid_t>{pid};
        for (const pid_t tid : threads) {
            if (const auto text = read_file(task + "/" + std::to_string(tid) + "/children")) append_pids(*text, children);
        }
        return children;
    }

private:
    std::multimap<pid_t, pid_t> by_parent_;
};

// Stopped means every thread stopped: one still running may still fork.
bool all_stopped_or_dead(const ProcessInfo& p) {
    if (p.dead() || (p.threads <= 1 && p.stopped())) return true;
    if (p.threads <= 1) return false;
    const std::string task = proc_path(p.pid, "task");
    for (const pid_t tid : numbered_entries(task)) {
        const auto text = read_file(task + "/" + std::to_string(tid) + "/stat");
        if (!text) continue;
        const auto thread = parse_stat(tid, *text);
        if (thread && !thread->stopped() && thread->state != 'Z' && thread->state != 'X') return false;
    }
    return true;
}

// A main thread that has ended while every other thread is exiting or has
// SIGKILL pending: the whole group is on its way out (exit_group, or a
// kill), not running on.
bool group_exiting(pid_t pid) {
    const std::string task = proc_path(pid, "task");
    for (const pid_t tid : numbered_entries(task)) {
        if (tid == pid) continue;
        // Already in do_exit (PF_EXITING), or gone.
        constexpr unsigned long long kExiting = 0x4;
        const auto stat = read_file(task + "/" + std::to_string(tid) + "/stat");
        const auto thread = stat ? parse_stat(tid, *stat) : std::nullopt;
        if (!thread || thread->state == 'Z' || thread->state == 'X' || (thread->flags & kExiting) != 0) continue;
        const auto status = read_file(task + "/" + std::to_string(tid) + "/status");
        if (!status) continue;  // gone meanwhile
        const std::size_t at = status->find("\nSigPnd:");
        if (at == std::string::npos) return false;
        const unsigned long long pending = std::strtoull(status->c_str() + at + 8, nullptr, 16);
        if ((pending & (1ULL << (SIGKILL - 1))) == 0) return false;
    }
    return true;
}

// Its command line, or "[name]" when it has none.
std::string command_of(pid_t pid) {
    std::string text = read_file(proc_path(pid, "cmdline")).value_or("");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.empty()) {
        // A main thread that has ended took the command line with it; the
        // threads still running share it.
        for (const pid_t tid : numbered_entries(proc_path(pid, "task"))) {
            if (tid == pid) continue;
            text = read_file(proc_path(pid, "task/") + std::to_string(tid) + "/cmdline").value_or("");
            if (!text.empty()) return command_of_text(std::move(text));
        }
        std::string name = read_file(proc_path(pid, "comm")).value_or("");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return "[" + name + "]";
    }
    return command_of_text(std::move(text));
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

// The pidfd's process has ended (a zombie counts as ended).
bool pidfd_ended(const UniqueFd& pidfd) {
    pollfd ready{pidfd.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

// A process this sweep holds. With a pidfd its signals cannot reach a newer
// process of the same pid; without one the start time is compared first.
struct Held {
    ProcessInfo info;
    UniqueFd pidfd;
    bool ran = false;  // alive when first seen: the tool left it running
    // Threads of it may still have children (a group on its way out has
    // not handed them on yet).
    bool walked = false;
    bool reaped = false;  // or gone: its pid is free or another's

    bool signal(int sig) const {
#ifdef SYS_pidfd_send_signal
        if (pidfd.valid()) return ::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) == 0;
#endif
        const auto now = read_process(info.pid);
        if (!now || now->started != info.started) return false;
        return ::kill(info.pid, sig) == 0;
    }
};

// Freezing rounds before the sweep kills what it holds and stops looking
// for more: hopping and forking never hold it for longer.
constexpr int kMaxRounds = 64;
constexpr std::size_t kMaxPidfds = 256;

// One run's sweep: every process it holds, by pid, and those of them that
// still ran, in the order found. Only the caller's own descendants are read.
class Sweep {
public:
    Sweep(pid_t child, std::string_view token) noexcept : child_(child), token_(token) {}

    // What the registry says of the runs out, read under its lock.
    void judge_by(const ClaimContext& context) noexcept { context_ = context; }
    // Stops each process as it is found and reads the tree again, until a
    // reading finds nothing new (true) or the time or the rounds run out.
    bool freeze();
    // Kills all it holds; where the freezing did not complete, what it did
    // not reach is killed as it is found.
    void kill(bool complete);
    // All it can still do when listing fails (out of memory).
    void kill_held() noexcept;
    // Each comes back to this process as it dies (the dead parents'
    // children too), to be reaped.
    void reap() noexcept;

    bool gave_up() const noexcept { return gave_up_; }
    std::vector<LeftProcess> take_left() noexcept;

private:
    bool ours(const ProcessInfo& p) const;
    void send(const Held& entry, int sig) const;
    void take_children(pid_t parent, const std::vector<pid_t>& children, int sig, std::vector<pid_t>& newly);
    void find(int sig, std::vector<pid_t>& newly);
    bool stopped_by(const std::vector<pid_t>& newly, std::chrono::steady_clock::time_point freeze_by) const;

    const pid_t child_;
    const std::string_view token_;
    const pid_t self_ = ::getpid();
    const pid_t own_session_ = ::getsid(0);
    ClaimContext context_{};
    std::map<pid_t, Held> held_;
    std::size_t pidfds_ = 0;
    std::vector<LeftProcess> left_;
    bool gave_up_ = false;
};

// Of this process's own children: the caller's own (its session), its
// earlier children's and other runs' are never taken.
bool Sweep::ours(const ProcessInfo& p) const {
    RunMark mark = RunMark::none;
    if (p.session != child_ && p.group != child_ && p.session != own_session_) {
        mark = run_mark_in(read_file(proc_path(p.pid, "environ")).value_or(""), token_);
    }
    return claimed(p, mark, context_);
}

// Signals a held process, and its whole group when the group's leader is
// held too: a group signal reaches a child forked at that very moment as
// well, which is what stops a process that hops (forks, then its parent
// exits) faster than it can be found.
void Sweep::send(const Held& entry, int sig) const {
    const pid_t group = entry.info.group;
    if (group > 0 && (group == child_ || held_.count(group) != 0)) ::kill(-group, sig);
    entry.signal(sig);
}

// Takes the children of `parent` not yet held (of this process's own, those
// that are ours); the live ones are listed and sent `sig` and added to
// `newly`.
void Sweep::take_children(pid_t parent, const std::vector<pid_t>& children, int sig, std::vector<pid_t>& newly) {
    std::vector<pid_t> batch;
    for (const pid_t pid : children) {
        if (pid == child_ || held_.count(pid) != 0) continue;
        // Bounded, so that a flood of leftovers cannot take the descriptors
        // that runs in other threads need.
        UniqueFd pidfd = pidfds_ < kMaxPidfds ? open_pidfd(pid) : UniqueFd();
        if (pidfd.valid()) ++pidfds_;
        std::optional<ProcessInfo> info = read_process(pid);
        // Gone, or its pid already another's.
        if (!info || info->parent != parent || (parent == self_ && !ours(*info))) {
            if (pidfd.valid()) {
                pidfd.reset();
                --pidfds_;
            }
            continue;
        }
        Held entry{*info, std::move(pidfd), false, !info->dead()};
        if ((entry.info.state == 'Z' || entry.info.state == 'X') && entry.info.threads > 1 && group_exiting(pid)) {
            entry.info.threads = 1;
        }
        if (entry.pidfd.valid() && pidfd_ended(entry.pidfd)) {
            // Ended after pidfd_open: what was read may be a newer
            // process's. Its zombie is still reaped below if ours.
            entry.info.state = 'Z';
            entry.info.threads = 1;
        }
        const bool live = !entry.info.dead();
        held_.emplace(pid, std::move(entry));
        if (live) batch.push_back(pid);
    }
    // Signalled once the whole batch is held, so that a group's leader
    // found after its members still counts.
    for (const pid_t pid : batch) {
        Held& entry = held_.at(pid);
        entry.ran = true;
        left_.push_back({pid, command_of(pid)});
        send(entry, sig);
        newly.push_back(pid);
    }
}

// One reading of the tree from this process down; what is new is sent
// `sig` and named in `newly`.
void Sweep::find(int sig, std::vector<pid_t>& newly) {
    const ChildLister lister;
    std::vector<std::pair<pid_t, bool>> frontier{{self_, true}};  // pid, whether threads besides the main one
    while (!frontier.empty()) {
        const auto [parent, whole_group] = frontier.back();
        frontier.pop_back();
        const std::vector<pid_t> children = lister.children_of(parent, whole_group);
        take_children(parent, children, sig, newly);
        for (const pid_t pid : children) {
            if (pid == child_ && parent == self_) {
                // Its own children, when it still runs (a run that ends by
                // an exception).
                if (const auto info = read_process(pid); info && !info->dead()) frontier.emplace_back(pid, true);
            } else if (const auto it = held_.find(pid); it != held_.end() && it->second.walked) {
                frontier.emplace_back(pid, true);
            }
        }
    }
}

// Their children are all listed once they are stopped; until then they may
// still fork. False when `freeze_by` passed first.
bool Sweep::stopped_by(const std::vector<pid_t>& newly, std::chrono::steady_clock::time_point freeze_by) const {
    for (const pid_t pid : newly) {
        const Held& entry = held_.at(pid);
        for (;;) {
            const auto now = read_process(pid);
            if (!now || now->started != entry.info.started || all_stopped_or_dead(*now)) break;
            if (std::chrono::steady_clock::now() >= freeze_by) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

bool Sweep::freeze() {
    ::kill(-child_, SIGSTOP);
    const auto freeze_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < kMaxRounds; ++i) {
        std::vector<pid_t> newly;
        const std::size_t known = held_.size();
        find(SIGSTOP, newly);
        // One found dead may have ended after the listing and left children
        // that it did not show: only a round that finds nothing at all, live
        // or dead, is the last.
        if (held_.size() == known) return true;
        if (!stopped_by(newly, freeze_by)) {
            gave_up_ = true;
            return false;
        }
    }
    return false;
}

void Sweep::kill(bool complete) {
    ::kill(-child_, SIGKILL);
    for (const auto& [pid, entry] : held_) {
        if (entry.ran) send(entry, SIGKILL);
    }
    for (int i = 0; i < kMaxRounds && !complete; ++i) {
        std::vector<pid_t> newly;
        const std::size_t known = held_.size();
        find(SIGKILL, newly);
        complete = held_.size() == known;
    }
}

void Sweep::kill_held() noexcept {
    ::kill(-child_, SIGKILL);
    for (const auto& [pid, entry] : held_) entry.signal(SIGKILL);
}

// A bound keeps a process that is not ours after all from holding the run.
void Sweep::reap() noexcept {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool pending = !held_.empty();
    while (pending && std::chrono::steady_clock::now() < give_up) {
        pending = false;
        for (auto& [pid, entry] : held_) {
            if (entry.reaped) continue;
            const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
            // Not (yet) this process's child: gone once its pid is free or
            // another's.
            bool gone = reaped == pid;
            if (reaped < 0 && errno == ECHILD) {
                const auto now = read_process(pid);
                gone = !now || now->started != entry.info.started;
            }
            if (gone) {
                entry.pidfd.reset();
                entry.reaped = true;
            } else {
                pending = true;
            }
        }
        if (pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& [pid, entry] : held_) entry.pidfd.reset();
}

std::vector<LeftProcess> Sweep::take_left() noexcept {
    std::sort(left_.begin(), left_.end(), [](const LeftProcess& a, const LeftProcess& b) { return a.pid < b.pid; });
    return std::move(left_);
}

// Whatever came back to this process and has ended, no run holding it and
// outside the caller's own session (where the caller's own children are),
// is an orphan no one else will wait for: left alone, such zombies would
// pile up for as long as the caller runs. Each is reaped by its pid, so no
// other waiter's child is taken.
void reap_ended_orphans() noexcept {
    try {
        const std::lock_guard lock(registry().mutex);
        const Registry& shared = registry();
        const pid_t own_session = ::getsid(0);
        for (const pid_t pid : ChildLister().children_of(::getpid(), true)) {
            const auto info = read_process(pid);
            if (!info || !info->dead() || info->session == own_session) continue;
            const auto waited_for = [&](const ActiveRun& run) { return run.child == pid; };
            if (std::any_of(shared.runs.begin(), shared.runs.end(), waited_for)) continue;
            const auto earlier = [&](const std::pair<pid_t, unsigned long long>& own) {
                return own.first == pid && own.second == info->started;
            };
            if (shared.before_first_run && std::any_of(shared.before_first_run->begin(),
                                                       shared.before_first_run->end(), earlier)) {
                continue;
            }
            ::waitpid(pid, nullptr, WNOHANG);
        }
    } catch (...) {
        // Out of memory: they wait for the next sweep.
    }
}

}  // namespace

std::string run_mark() {
    // A run inside a run (this process itself a tool) extends the mark it
    // got, so that the outer run still knows what the inner one leaves.
    std::array<unsigned char, 8> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
    }
    std::string token;
    if (const char* outer = std::getenv(std::string(kRunMarkName).c_str()); outer != nullptr && *outer != '\0') {
        token = std::string(outer) + ".";
    }
    token += std::to_string(::getpid()) + "-";
    constexpr char kHex[] = "0123456789abcdef";
    for (const unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return std::string(kRunMarkName) + "=" + token;
}

Leftovers::Leftovers() : hold_(registry().mutex) {
    // What a tool's descendants leave when their parent dies comes to this
    // process instead of init, so it can still be found and ended. Asked
    // every time: it is one cheap call, and it is the process's attribute.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    Registry& shared = registry();
    if (!shared.before_first_run || shared.recorded_by != ::getpid()) {
        shared.recorded_by = ::getpid();
        // Copied by a fork: the runs were the parent's.
        shared.runs.clear();
        std::vector<std::pair<pid_t, unsigned long long>> own;
        for (const pid_t pid : ChildLister().children_of(::getpid(), true)) {
            if (const auto info = read_process(pid)) own.emplace_back(pid, info->started);
        }
        shared.before_first_run = std::move(own);
    }
}

Leftovers::~Leftovers() {
    if (child_ <= 0) return;
    if (!hold_.owns_lock()) hold_.lock();
    auto& runs = registry().runs;
    runs.erase(std::remove_if(runs.begin(), runs.end(), [&](const ActiveRun& run) { return run.child == child_; }),
               runs.end());
}

void Leftovers::attach(pid_t child, const std::string& mark) noexcept {
    child_ = child;
    try {
        token_ = mark.substr(std::min(mark.size(), kRunMarkName.size() + 1));
    } catch (...) {
        // Out of memory: its marked orphans are then told by birth alone.
    }
    if (const auto info = read_process(child)) started_ = info->started;
    try {
        registry().runs.push_back({child_, started_, false});
    } catch (...) {
        // Out of memory: the run is then only left out of others' judgement.
    }
    hold_.unlock();
}

// Only this process's descendants are read: as the sub-reaper it gets back
// whatever its tools left, so nothing else on the machine need be looked at.
// Each process found is stopped at once and the tree read again until a
// round finds nothing new, so that none can fork or hop out of sight; then
// all are killed.
std::vector<LeftProcess> Leftovers::end_all() noexcept {
    if (swept_ || child_ <= 0) return {};
    swept_ = true;
    Sweep sweep(child_, token_);
    {
        // A second stop signal that ended this process between the freezing
        // and the killing would leave what was frozen stopped for ever.
        const StopSignalHold hold;
        try {
            const std::lock_guard lock(registry().mutex);
            std::vector<ActiveRun>& runs = registry().runs;
            const bool bystanders = registry().before_first_run && !registry().before_first_run->empty();
            sweep.judge_by({child_, started_, ::getsid(0), runs, bystanders});
            for (ActiveRun& run : runs) {
                if (run.child == child_) run.swept = true;
            }
            sweep.kill(sweep.freeze());
            // Reaped before another run's sweep may look: one killed here but
            // not dead yet has no environment left to say whose it is, and
            // would be judged by its birth there.
            sweep.reap();
        } catch (...) {
            // Out of memory while listing: what is held is still killed.
            sweep.kill_held();
            sweep.reap();
        }
        gave_up_ = sweep.gave_up();
    }
    reap_ended_orphans();
    return sweep.take_left();
}

}  // namespace platform::detail
