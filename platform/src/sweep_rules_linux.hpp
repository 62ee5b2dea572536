// The Linux sweep's readings and its claim rule, apart from the walk of
// /proc (leftovers_linux.cpp) so that tests can hand them fixed input.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::detail {

struct ProcessInfo {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    long threads = 0;
    unsigned long long flags = 0;    // PF_*
    unsigned long long started = 0;  // clock ticks since boot

    // The main thread may have ended (Z) while others still run: only a
    // group with no thread left is dead.
    bool dead() const noexcept { return (state == 'Z' || state == 'X') && threads <= 1; }
    bool stopped() const noexcept { return state == 'T' || state == 't'; }
};

// A /proc/<pid>/stat text; nullopt when it does not parse.
std::optional<ProcessInfo> parse_stat(pid_t pid, const std::string& stat);

// A /proc/<pid>/cmdline text for a report: arguments joined by blanks, cut
// short past 200 bytes.
std::string command_of_text(std::string text);

// The variable each tool run gets, whose value marks what that run started:
// descendants inherit it, so an orphan that comes back to the suite tells
// whose it is.
inline constexpr std::string_view kRunMarkName = "GOLDEN_LIVE_RUN";

// What a process's environment says of its run.
enum class RunMark { none, this_run, other_run };

// Reads an /proc/<pid>/environ text (NUL-separated entries); a mark that
// extends this run's (a run inside it) counts as this run's.
RunMark run_mark_in(std::string_view environ_text, std::string_view this_run);

// A run of this process whose tool is out.
struct ActiveRun {
    pid_t child;
    unsigned long long started;
    bool swept;  // it has ended what it left; it claims nothing more
};

// What a sweep knows when it judges one of this process's own children.
struct ClaimContext {
    pid_t child;                     // this run's tool
    unsigned long long started;      // its start, in clock ticks since boot
    pid_t own_session;               // the caller's session
    std::span<const ActiveRun> runs;  // every run out, this one included
    // The caller had children of its own before its first run: an orphan
    // without a mark may be one of theirs.
    bool bystanders;
};

// Whether the sweep of ctx.child takes `p`, a child of this process.
bool claimed(const ProcessInfo& p, RunMark mark, const ClaimContext& ctx);

}  // namespace platform::detail
