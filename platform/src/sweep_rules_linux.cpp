#include "sweep_rules_linux.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace platform::detail {

// A stat text: "pid (comm) state ppid pgrp session tty_nr tpgid flags minflt
// cminflt majflt cmajflt utime stime cutime cstime priority nice num_threads
// itrealvalue starttime ...". comm is any 15 bytes, blanks, parens and line
// breaks included, so the fields are found from the last ')'.
std::optional<ProcessInfo> parse_stat(pid_t pid, const std::string& stat) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.state = stat[close + 2];
    const char* cursor = stat.c_str() + close + 3;
    // Fields 4 to 22, numbered as in proc(5).
    std::array<long long, 23> field{};
    for (int i = 4; i <= 22; ++i) {
        char* end = nullptr;
        errno = 0;
        field[i] = i == 22 ? static_cast<long long>(std::strtoull(cursor, &end, 10)) : std::strtoll(cursor, &end, 10);
        if (end == cursor || errno != 0) return std::nullopt;
        cursor = end;
    }
    info.parent = static_cast<pid_t>(field[4]);
    info.group = static_cast<pid_t>(field[5]);
    info.session = static_cast<pid_t>(field[6]);
    info.threads = static_cast<long>(field[20]);
    info.flags = static_cast<unsigned long long>(field[9]);
    info.started = static_cast<unsigned long long>(field[22]);
    return info;
}

std::string command_of_text(std::string text) {
    constexpr std::size_t kShown = 200;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    return text;
}

RunMark run_mark_in(std::string_view environ_text, std::string_view this_run) {
    std::size_t start = 0;
    while (start < environ_text.size()) {
        std::size_t end = environ_text.find('\0', start);
        if (end == std::string_view::npos) end = environ_text.size();
        const std::string_view entry = environ_text.substr(start, end - start);
        if (entry.size() > kRunMarkName.size() && entry.starts_with(kRunMarkName) && entry[kRunMarkName.size()] == '=') {
            // A run inside this one extends its mark.
            const std::string_view value = entry.substr(kRunMarkName.size() + 1);
            const bool ours = value.starts_with(this_run) &&
                              (value.size() == this_run.size() || value[this_run.size()] == '.');
            return ours ? RunMark::this_run : RunMark::other_run;
        }
        start = end + 1;
    }
    return RunMark::none;
}

bool claimed(const ProcessInfo& p, RunMark mark, const ClaimContext& ctx) {
    if (p.pid == ctx.child) return false;
    const auto other_run_owns = std::any_of(ctx.runs.begin(), ctx.runs.end(), [&](const ActiveRun& run) {
        return run.child != ctx.child && (p.pid == run.child || p.session == run.child || p.group == run.child);
    });
    if (other_run_owns) return false;
    if (p.session == ctx.child || p.group == ctx.child) return true;
    // The caller's own session is never the sweep's.
    if (p.session == ctx.own_session) return false;
    if (mark != RunMark::none) return mark == RunMark::this_run;
    // One that shed the mark (a daemon started with a clean environment) is
    // told by its birth: after this run's tool started, while no other run
    // of this process was out (where several were, the last of them to
    // sweep takes it). Not where the caller has children of its own, whose
    // orphans come back here as well.
    if (ctx.bystanders || p.started < ctx.started) return false;
    return std::none_of(ctx.runs.begin(), ctx.runs.end(), [&](const ActiveRun& run) {
        return run.child != ctx.child && !run.swept && run.started <= p.started;
    });
}

}  // namespace platform::detail
