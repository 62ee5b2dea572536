// The Linux sweep's readings and claim rule on fixed input, and one sweep
// of a plain leftover through its own interface.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "leftovers_posix.hpp"
#include "sweep_rules_linux.hpp"

namespace {

using platform::detail::ActiveRun;
using platform::detail::ClaimContext;
using platform::detail::ProcessInfo;
using platform::detail::RunMark;

// The command name here is `a) b\n(c`, so a reader that stopped at the first closing parenthesis
// would take `b` for the state. Only what follows the last one can be split at blanks.
TEST(SweepRules, StatFieldsAreReadFromAfterTheLastParenthesis) {
    // nice (field 19) 5 and num_threads (field 20) 3 differ, as under
    // `nice`; the name holds a blank, parentheses and a line break.
    const std::string stat =
        "4242 (a) b\n(c) S 17 4200 4100 0 -1 4194560 120 0 0 0 3 1 0 0 25 5 3 0 98765 10000 200 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
    // The state counts as field 3, so the parent is field 4, the group 5, the session 6, the flags
    // 9 and the start time 22: here 17, 4200, 4100, 4194560 and 98765.
    const auto info = platform::detail::parse_stat(4242, stat);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->state, 'S');
    EXPECT_EQ(info->parent, 17);
    EXPECT_EQ(info->group, 4200);
    EXPECT_EQ(info->session, 4100);
    EXPECT_EQ(info->flags, 4194560u);
    EXPECT_EQ(info->threads, 3);
    EXPECT_EQ(info->started, 98765u);
    // A line that ends before the later fields gives no result at all, not one with some fields
    // left at their defaults.
    EXPECT_FALSE(platform::detail::parse_stat(1, "1 (cut short) S 1 2").has_value());
}

TEST(SweepRules, ACommandIsShownWholeUpTo200BytesAndCutPastThem) {
    const std::string exact(200, 'a');
    const std::string over = exact + "b";
    // The closing NUL is dropped and does not count towards the 200 bytes; one byte more and the
    // first 200 are kept with "..." behind them.
    EXPECT_EQ(platform::detail::command_of_text(exact + '\0'), exact);
    EXPECT_EQ(platform::detail::command_of_text(over + '\0'), exact + "...");
    // The NUL between two arguments becomes a blank. The length 10 keeps both NULs in the string,
    // and the literal is split because `\0600` would be read as the octal escape `\060` followed
    // by `0`.
    EXPECT_EQ(platform::detail::command_of_text(std::string("sleep\0" "600\0", 10)), "sleep 600");
}

TEST(SweepRules, TheRunMarkIsReadFromTheEnvironment) {
    using platform::detail::run_mark_in;
    const std::string token = "12-ab";
    struct Case {
        const char* label;
        std::string environ_text;
        RunMark mark;
    };
    // The lengths are given because the text holds NULs: 8 bytes for HOME and 22 for the mark make
    // 30. The value must be the token itself or the token followed by a dot, so `12-ab.13-cd`
    // belongs to this run while `12-abc` and the shorter `12` do not.
    const Case cases[] = {
        {"this run's", std::string("HOME=/h\0GOLDEN_LIVE_RUN=12-ab\0", 30), RunMark::this_run},
        {"a run inside it", std::string("GOLDEN_LIVE_RUN=12-ab.13-cd\0", 28), RunMark::this_run},
        {"another run's", std::string("GOLDEN_LIVE_RUN=12-abc\0", 23), RunMark::other_run},
        {"an outer run's", std::string("GOLDEN_LIVE_RUN=12\0", 19), RunMark::other_run},
        {"a longer name", std::string("GOLDEN_LIVE_RUNS=12-ab\0", 23), RunMark::none},
        {"none", std::string("HOME=/h\0", 8), RunMark::none},
        {"unreadable", "", RunMark::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run_mark_in(c.environ_text, token), c.mark);
    }
}

TEST(SweepRules, WhatASweepClaimsOfTheCallersChildren) {
    constexpr pid_t kTool = 500;
    constexpr pid_t kOtherTool = 600;
    constexpr pid_t kOwnSession = 7;
    constexpr unsigned long long kStart = 1000;
    const std::vector<ActiveRun> alone{{kTool, kStart, false}};
    // Another run started after this one and has not swept yet.
    const std::vector<ActiveRun> with_later{{kTool, kStart, false}, {kOtherTool, kStart + 50, false}};
    // Only the session, the group and the start time decide here, so they are the parameters and
    // the other fields stay the same in each row.
    const auto process = [](pid_t session, pid_t group, unsigned long long started) {
        ProcessInfo p;
        p.pid = 900;
        p.state = 'S';
        p.parent = 1;
        p.session = session;
        p.group = group;
        p.threads = 1;
        p.started = started;
        return p;
    };
    struct Case {
        const char* label;
        ProcessInfo p;
        RunMark mark;
        const std::vector<ActiveRun>* runs;
        bool bystanders;
        bool claimed;
    };
    // The rows go from the strongest evidence to the weakest. The tool's session or group claims a
    // process without a mark; another run's session or the caller's refuses it even with this
    // run's mark; then the mark decides. An unmarked process is claimed only if it is no older
    // than the tool, no other run was out and the caller has no children of its own.
    const Case cases[] = {
        {"in the tool's session", process(kTool, 901, kStart), RunMark::none, &alone, true, true},
        {"in the tool's group", process(888, kTool, kStart), RunMark::none, &alone, true, true},
        {"in another run's session", process(kOtherTool, 901, kStart + 60), RunMark::this_run, &with_later, false, false},
        {"in the caller's session", process(kOwnSession, 901, kStart + 1), RunMark::this_run, &alone, false, false},
        {"marked by this run", process(901, 901, kStart + 1), RunMark::this_run, &alone, true, true},
        {"marked by another run", process(901, 901, kStart + 1), RunMark::other_run, &alone, false, false},
        {"unmarked, born in the tool's tick", process(901, 901, kStart), RunMark::none, &alone, false, true},
        {"unmarked, born a tick before the tool", process(901, 901, kStart - 1), RunMark::none, &alone, false, false},
        {"unmarked, born while another run was out", process(901, 901, kStart + 60), RunMark::none, &with_later,
         false, false},
        {"unmarked, the caller has children of its own", process(901, 901, kStart + 1), RunMark::none, &alone, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ClaimContext context{kTool, kStart, kOwnSession, *c.runs, c.bystanders};
        EXPECT_EQ(platform::detail::claimed(c.p, c.mark, context), c.claimed);
    }
}

// Kills and reaps a process of the test's own whatever the test's checks
// did.
class KillAtEnd {
public:
    KillAtEnd() = default;
    KillAtEnd(const KillAtEnd&) = delete;
    KillAtEnd& operator=(const KillAtEnd&) = delete;
    ~KillAtEnd() {
        // A pid of 0 or -1 must not reach kill(), which would signal the test's own process group
        // or every process it may signal. The wait follows only a kill that succeeded, so it
        // cannot block on a process that lives on.
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = 0;
};

// One plain leftover, running or already stopped, is frozen at the first
// try: a sweep that waited out its freezing time would also end it, only
// late.
TEST(SweepRules, APlainLeftoverIsFrozenWithoutGivingUp) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "already stopped" : "running");
        KillAtEnd tool_guard;
        KillAtEnd left_guard;
        std::array<int, 2> ready{};
        ASSERT_EQ(::pipe(ready.data()), 0);
        platform::detail::Leftovers leftovers;
        const std::string mark = platform::detail::run_mark();
        const pid_t tool = ::fork();
        ASSERT_GE(tool, 0);
        tool_guard.pid = tool;
        if (tool == 0) {
            ::setsid();
            // Forked after setsid(), so the leftover inherits the tool's new session, which is
            // enough for the sweep to claim it.
            const pid_t left = ::fork();
            // The leftover gives up both pipe ends. If it kept the writing one, a tool that failed
            // before writing would leave the test blocked in read() instead of at end of file.
            if (left == 0) {
                ::close(ready[0]);
                ::close(ready[1]);
                if (stopped) ::raise(SIGSTOP);
                // Ends by itself should the guard not come.
                ::sleep(600);
                ::_exit(0);
            }
            int status = 0;
            // WUNTRACED lets the wait return on a stop, so the pid is sent only once the leftover
            // really is stopped. Otherwise the tool exits with nothing written and the test's read
            // comes up short.
            if (stopped && (::waitpid(left, &status, WUNTRACED) != left || !WIFSTOPPED(status))) ::_exit(2);
            const pid_t sent = left;
            ::_exit(::write(ready[1], &sent, sizeof sent) == sizeof sent ? 0 : 1);
        }
        leftovers.attach(tool, mark);
        ::close(ready[1]);
        pid_t left = 0;
        ASSERT_EQ(::read(ready[0], &left, sizeof left), static_cast<ssize_t>(sizeof left));
        ::close(ready[0]);
        // It comes back to this process, the sub-reaper.
        left_guard.pid = left;
        siginfo_t info{};
        // WNOWAIT waits for the tool's exit but leaves it a zombie. Its pid, which is also the
        // session's id, therefore cannot be given to a new process while end_all() sweeps; the
        // waitpid() below reaps it.
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOWAIT), 0);
        const std::vector<platform::LeftProcess> ended = leftovers.end_all();
        EXPECT_FALSE(leftovers.gave_up());
        // Just the leftover is reported; the tool itself, dead but not yet reaped, is not counted
        // as one.
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].pid, left);
        EXPECT_EQ(::waitpid(tool, nullptr, 0), tool);
        // Already reaped, so the guard must not signal this number, which the system may hand out
        // again.
        tool_guard.pid = 0;
    }
}

}  // namespace
