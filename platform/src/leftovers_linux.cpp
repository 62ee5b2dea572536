#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "leftovers_posix.hpp"

namespace platform::detail {
namespace {

struct ActiveRun {
    pid_t child;
    unsigned long long started;
    bool swept;  // it has ended what it left; it claims nothing more
};

// The runs of this process whose tools are out, for telling their leftovers
// apart; its mutex also keeps a sweep from running while a child starts.
struct Registry {
    std::mutex mutex;
    std::vector<ActiveRun> runs;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

struct ProcessInfo {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    unsigned long long started = 0;  // clock ticks since boot

    bool dead() const noexcept { return state == 'Z' || state == 'X'; }
};

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session tty_nr tpgid flags
// minflt cminflt majflt cmajflt utime stime cutime cstime priority nice
// num_threads itrealvalue starttime ..."; comm may hold blanks and parens.
std::optional<ProcessInfo> read_process(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return std::nullopt;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    ProcessInfo info;
    info.pid = pid;
    std::string skipped;
    rest >> info.state >> info.parent >> info.group >> info.session;
    for (int field = 7; field < 22; ++field) rest >> skipped;
    rest >> info.started;
    if (!rest) return std::nullopt;
    return info;
}

std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return processes;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') continue;
        if (auto info = read_process(static_cast<pid_t>(pid))) processes.push_back(*info);
    }
    ::closedir(proc);
    return processes;
}

// Its command line, arguments joined by blanks, cut short when long.
std::string command_of(pid_t pid) {
    constexpr std::size_t kShown = 200;
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    if (text.empty()) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, text);
        return "[" + text + "]";
    }
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    return text;
}

bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

Leftovers::Leftovers() : hold_(registry().mutex) {
    // What a tool's descendants leave when their parent dies comes to this
    // process instead of init, so it can still be found and ended. Asked
    // every time: it is one cheap call, and it is the process's attribute.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Leftovers::~Leftovers() {
    if (child_ <= 0) return;
    if (!hold_.owns_lock()) hold_.lock();
    auto& runs = registry().runs;
    runs.erase(std::remove_if(runs.begin(), runs.end(), [&](const ActiveRun& run) { return run.child == child_; }),
               runs.end());
}

void Leftovers::attach(pid_t child) noexcept {
    child_ = child;
    if (const auto info = read_process(child)) started_ = info->started;
    try {
        registry().runs.push_back({child_, started_, false});
    } catch (...) {
        // Out of memory: the run is then only left out of others' judgement.
    }
    hold_.unlock();
}

std::vector<LeftProcess> Leftovers::end_all() noexcept {
    if (swept_ || child_ <= 0) return {};
    swept_ = true;
    std::vector<LeftProcess> left;
    try {
        const std::lock_guard lock(registry().mutex);
        const pid_t self = ::getpid();
        const pid_t own_session = ::getsid(0);
        std::vector<ActiveRun>& runs = registry().runs;
        const auto owned_by_other_run = [&](const ProcessInfo& p) {
            return std::any_of(runs.begin(), runs.end(), [&](const ActiveRun& run) {
                return run.child != child_ && (p.pid == run.child || p.session == run.child || p.group == run.child);
            });
        };
        // A process that left the tool's session and group is told by its
        // birth: after this run's tool started, while no other run of this
        // process was out. Where several were, the last of them to sweep
        // takes it.
        const auto born_in_this_run_alone = [&](const ProcessInfo& p) {
            if (p.started < started_) return false;
            return std::none_of(runs.begin(), runs.end(), [&](const ActiveRun& run) {
                return run.child != child_ && !run.swept && run.started <= p.started;
            });
        };

        const std::vector<ProcessInfo> processes = all_processes();
        std::map<pid_t, const ProcessInfo*> claimed;
        for (const ProcessInfo& p : processes) {
            if (p.pid == child_ || p.pid == self) continue;
            const bool in_session = p.session == child_ || p.group == child_;
            const bool orphan = p.parent == self && p.session != own_session && !owned_by_other_run(p) &&
                                born_in_this_run_alone(p);
            if (in_session || orphan) claimed[p.pid] = &p;
        }
        // Their descendants, wherever those went, and the child's own
        // children if it still runs.
        for (bool grew = true; grew;) {
            grew = false;
            for (const ProcessInfo& p : processes) {
                if (p.pid == child_ || p.pid == self || claimed.count(p.pid) != 0) continue;
                if (p.parent == child_ || claimed.count(p.parent) != 0) {
                    claimed[p.pid] = &p;
                    grew = true;
                }
            }
        }

        for (ActiveRun& run : runs) {
            if (run.child == child_) run.swept = true;
        }
        ::kill(-child_, SIGKILL);
        for (const auto& [pid, info] : claimed) {
            if (info->dead()) continue;
            left.push_back({pid, command_of(pid)});
            ::kill(pid, SIGKILL);
        }
        // Each comes back to this process as it dies (the dead parents'
        // children too), to be reaped; a bound keeps a process that is not
        // ours after all from holding the run.
        std::set<pid_t> pending;
        for (const auto& entry : claimed) pending.insert(entry.first);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!pending.empty() && std::chrono::steady_clock::now() < give_up) {
            for (auto it = pending.begin(); it != pending.end();) {
                const pid_t reaped = ::waitpid(*it, nullptr, WNOHANG);
                const bool gone = reaped == *it || (reaped < 0 && errno == ECHILD && !process_exists(*it));
                it = gone ? pending.erase(it) : std::next(it);
            }
            if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
        // Out of memory while listing: what was found so far is reported.
    }
    return left;
}

}  // namespace platform::detail
