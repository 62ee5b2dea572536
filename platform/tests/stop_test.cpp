#include "platform/stop.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ostream>
#include <string>

#include "stop_hold_posix.hpp"

// Only dispositions are looked at here: a stop signal raised in this process
// would stay noted for every later test in it.

namespace {

std::atomic<int> g_caught{0};

void count_signal(int) { g_caught.fetch_add(1); }

using Handler = void (*)(int);

Handler disposition_of(int signal_number) {
    struct sigaction now {};
    ::sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
}

void set_disposition(int signal_number, Handler handler) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(signal_number, &action, nullptr), 0);
}

struct Before {
    const char* label;
    Handler handler;
};

void PrintTo(const Before& before, std::ostream* os) { *os << before.label; }

class GivesBack : public testing::TestWithParam<Before> {};

// The suite ignores SIGUSR1 and SIGUSR2 only while the handler stands; after
// it the process (or a test that made its own handler) gets them as before,
// and so does every signal it handles.
TEST_P(GivesBack, EverySignalItTookAsItWas) {
    const Before before = GetParam();
    // SIGSEGV stays out: a sanitizer's handler for it must outlive the test.
    const int stop_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGPIPE,
                                SIGTSTP, SIGTTOU, SIGABRT, SIGTRAP, SIGRTMIN, SIGRTMAX};
    const int ignored[] = {SIGUSR1, SIGUSR2};
    for (const int s : stop_signals) set_disposition(s, before.handler);
    for (const int s : ignored) set_disposition(s, before.handler);
    {
        const platform::StopSignalHandler handler;
        for (const int s : ignored) EXPECT_EQ(disposition_of(s), SIG_IGN) << platform::signal_name(s);
        for (const int s : stop_signals) {
            const Handler now = disposition_of(s);
            EXPECT_TRUE(now != SIG_IGN && now != SIG_DFL && now != before.handler) << platform::signal_name(s);
        }
    }
    for (const int s : stop_signals) EXPECT_EQ(disposition_of(s), before.handler) << platform::signal_name(s);
    for (const int s : ignored) EXPECT_EQ(disposition_of(s), before.handler) << platform::signal_name(s);
    if (before.handler == count_signal) {
        // Given back, the caller's handler runs again.
        g_caught = 0;
        ASSERT_EQ(::raise(SIGUSR1), 0);
        ASSERT_EQ(::raise(SIGUSR2), 0);
        EXPECT_EQ(g_caught.load(), 2);
    }
    for (const int s : stop_signals) set_disposition(s, SIG_DFL);
    for (const int s : ignored) set_disposition(s, SIG_DFL);
}

// SIGCHLD at its default and the signals it takes unblocked while it
// stands (the runner depends on both); as they were after it.
TEST(StopSignalHandler, GivesBackSigchldAndTheMask) {
    set_disposition(SIGCHLD, SIG_IGN);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGTERM);
    ::sigaddset(&blocked, SIGCHLD);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    {
        const platform::StopSignalHandler handler;
        EXPECT_EQ(disposition_of(SIGCHLD), SIG_DFL);
        sigset_t now;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
        EXPECT_EQ(::sigismember(&now, SIGTERM), 0);
        EXPECT_EQ(::sigismember(&now, SIGCHLD), 0);
    }
    EXPECT_EQ(disposition_of(SIGCHLD), SIG_IGN);
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, &before, &after);
    EXPECT_EQ(::sigismember(&after, SIGTERM), 1);
    EXPECT_EQ(::sigismember(&after, SIGCHLD), 1);
    set_disposition(SIGCHLD, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(StopSignalHandler, GivesBack,
                         testing::Values(Before{"default", SIG_DFL}, Before{"ignored", SIG_IGN},
                                         Before{"callers_handler", count_signal}),
                         [](const testing::TestParamInfo<Before>& param) { return std::string(param.param.label); });

// While the sweep holds the stop signals, the caller's handler still takes
// the first at once; the second, which would end the process, comes only
// when the hold ends, and then ends it. Forked: the signals are real.
TEST(StopSignalHold, HandsTheFirstStopOnAndKeepsTheSecondUntilItEnds) {
    std::array<int, 2> report{};
    ASSERT_EQ(::pipe(report.data()), 0);
    const pid_t forked = ::fork();
    ASSERT_GE(forked, 0);
    if (forked == 0) {
        ::close(report[0]);
        const platform::StopSignalHandler handler;
        std::string text;
        {
            const platform::detail::StopSignalHold hold;
            ::raise(SIGINT);
            text += "first " + platform::signal_name(platform::stop_signal()) + "; ";
            ::raise(SIGTERM);
            text += "held; ";
            if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(forked, &status, 0), forked);
    EXPECT_EQ(text, "first SIGINT; held; ");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

}  // namespace

// ---- in a probe of its own ------------------------------------------------------

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/child_process.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Probe {
    platform::Output out;
    std::string signals;  // " 13 14"
    std::string run;
    std::optional<int> stop;
};

void PrintTo(const Probe& probe, std::ostream* os) {
    *os << "probe exited with " << probe.out.end.exit_code();
    if (probe.out.end.signal) *os << " (signal " << *probe.out.end.signal << ")";
    *os << "; stdout: " << probe.out.stdout_bytes.str() << "; stderr: " << probe.out.stderr_bytes.str();
}

std::string described(const Probe& probe) {
    std::ostringstream text;
    PrintTo(probe, &text);
    return text.str();
}

Probe read_probe(platform::Output out) {
    Probe probe{std::move(out), {}, {}, {}};
    std::istringstream lines(probe.out.stdout_bytes.str());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("signals:")) probe.signals = line.substr(8);
        if (line.starts_with("run: ")) probe.run = line.substr(5);
        if (line.starts_with("stop: ")) probe.stop = std::stoi(line.substr(6));
    }
    return probe;
}

platform::Command probe_command(std::vector<std::string> args) {
    platform::Command command;
    command.program = STOP_PROBE;
    command.args = std::move(args);
    // Only a hang ends here.
    command.time_limit = std::chrono::seconds(120);
    return command;
}

Probe run_probe(std::vector<std::string> args) { return read_probe(platform::run(probe_command(std::move(args)))); }

std::string numbers(std::vector<int> signals) {
    std::sort(signals.begin(), signals.end());
    std::string text;
    for (const int s : signals) text += " " + std::to_string(s);
    return text;
}

// "kill -15 "$AGENT"; kill -14 "$AGENT"; ...": by number, which every sh
// takes. AGENT is the probe's pid, for the tool's children too (a shell
// sets PPID anew).
std::string kill_each(const std::vector<int>& signals) {
    std::string script;
    for (const int s : signals) script += "kill -" + std::to_string(s) + " \"$AGENT\"; ";
    return script;
}

struct FromTheTool {
    const char* label;
    std::vector<int> signals;
    // sh text that sends `signals` to the probe, given as kill_each's text.
    std::string (*script)(const std::string& kills);
    bool needs_the_sweep = false;
};

void PrintTo(const FromTheTool& row, std::ostream* os) { *os << row.label; }

std::vector<int> every_kind() {
    std::vector<int> all = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                            SIGSEGV, SIGPIPE,   SIGALRM, SIGTERM, SIGSYS,  SIGPROF, SIGXCPU, SIGXFSZ,
                            SIGTSTP, SIGVTALRM, SIGTTIN, SIGTTOU};
#ifdef __linux__
    for (const int s : {SIGPOLL, SIGPWR, SIGSTKFLT}) all.push_back(s);
#endif
#ifdef SIGRTMIN
    all.push_back(SIGRTMIN);
    all.push_back(SIGRTMIN + 1);
    all.push_back(SIGRTMAX);
#endif
    return all;
}

class FromTool : public testing::TestWithParam<FromTheTool> {};

// A tool that signals the pids it takes for live agents reaches its parent:
// the run goes on to the tool's own end and names each signal, and the
// probe neither stops, freezes nor dies.
TEST_P(FromTool, IsNotedForItsRunAndStopsNothing) {
    const FromTheTool& row = GetParam();
    if (row.needs_the_sweep && !PLATFORM_FINDS_LEFTOVERS) {
        GTEST_SKIP() << "a daemon is out of this build's reach";
    }
    const std::string script = "AGENT=$PPID; export AGENT; " + row.script(kill_each(row.signals)) + "echo done";
    const Probe probe = run_probe({"run", script});
    EXPECT_EQ(probe.out.end.signal, std::nullopt) << described(probe);
    EXPECT_EQ(probe.out.end.exit_code(), 0) << described(probe);
    EXPECT_EQ(probe.stop, 0) << described(probe);
    EXPECT_EQ(probe.run, "exited with 0") << described(probe);
    EXPECT_EQ(probe.signals, numbers(row.signals)) << described(probe);
}

INSTANTIATE_TEST_SUITE_P(
    StopSignalHandler, FromTool,
    testing::Values(
        FromTheTool{"the_tool_itself", {SIGTERM, SIGALRM, SIGTSTP, SIGPIPE}, [](const std::string& k) { return k; }},
        FromTheTool{"every_kind", every_kind(), [](const std::string& k) { return k; }},
        // A child in the tool's session and group, gone before its signal
        // is looked at or not.
        FromTheTool{"a_child_of_the_tool",
                    {SIGALRM, SIGTERM},
                    [](const std::string& k) { return "sh -c '" + k + "'; "; }},
        // A session of its own: only its ancestry tells it from a stranger.
        FromTheTool{"a_daemon_in_a_session_of_its_own",
                    {SIGTERM, SIGTSTP},
                    [](const std::string& k) { return "setsid -w sh -c '" + k + "'; "; },
                    true},
        // Its starter gone, the daemon is the caller's child, and no running
        // tool's: it waits to be so before it sends, and the tool waits for
        // its mark.
        FromTheTool{"an_orphaned_daemon",
                    {SIGHUP, SIGALRM},
                    [](const std::string& k) {
                        return "mark=\"${TMPDIR:-/tmp}/stop-probe-sent.$$\"; export mark; "
                               "setsid -f sh -c 'until [ \"$(cut -d\" \" -f4 /proc/$$/stat)\" = \"$AGENT\" ]; "
                               "do sleep 0.01; done; " + k + "echo > \"$mark\"'; "
                               "i=0; until [ -e \"$mark\" ] || [ $i -ge 6000 ]; do sleep 0.01; i=$((i+1)); done; "
                               "rm -f \"$mark\"; ";
                    },
                    true}),
    [](const testing::TestParamInfo<FromTheTool>& param) { return std::string(param.param.label); });

// Anyone else's stop still stops the run, after a tool's signals or not.
struct FromElsewhere {
    const char* label;
    int signal_number;
    std::string tool_first;  // what the tool sends before it waits
    int exit_status;
};

void PrintTo(const FromElsewhere& row, std::ostream* os) { *os << row.label; }

class FromSomeoneElse : public testing::TestWithParam<FromElsewhere> {};

// Ends the tool's session whatever the probe did with it: a frozen probe
// is killed by its runner, and its tool would sleep on.
struct ToolSession {
    pid_t leader = 0;
    ~ToolSession() {
        if (leader > 1) ::kill(-leader, SIGKILL);
    }
};

// Waits for the tool to note its pids, then signals the probe from here, a
// process that is no tool's.
Probe signal_while_the_tool_waits(const std::string& mode, const std::string& tool_first, int signal_number) {
    const platform::TempDir dir = platform::TempDir::create("stop_test-");
    const fs::path ready = dir.path() / "ready";
    const std::string script = tool_first + "echo $PPID $$ > '" + ready.string() + ".tmp'; mv '" + ready.string() +
                               ".tmp' '" + ready.string() + "'; exec sleep 300";
    ToolSession tool;
    auto pending = std::async(std::launch::async, [&] { return platform::run(probe_command({mode, script})); });
    while (!fs::exists(ready) && pending.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    if (fs::exists(ready)) {
        pid_t probe = 0;
        std::ifstream(ready) >> probe >> tool.leader;
        if (probe > 1) ::kill(probe, signal_number);
    }
    return read_probe(pending.get());
}

TEST_P(FromSomeoneElse, StopsTheRun) {
    const FromElsewhere& row = GetParam();
    const Probe probe = signal_while_the_tool_waits("run", row.tool_first, row.signal_number);
    EXPECT_FALSE(probe.out.timed_out) << described(probe);
    EXPECT_EQ(probe.out.end.signal, std::nullopt) << described(probe);
    EXPECT_EQ(probe.out.end.exit_code(), row.exit_status) << described(probe);
    EXPECT_EQ(probe.run, "interrupted: stopped by " + platform::signal_name(row.signal_number)) << described(probe);
}

INSTANTIATE_TEST_SUITE_P(
    StopSignalHandler, FromSomeoneElse,
    testing::Values(FromElsewhere{"sigterm", SIGTERM, "", 143},
                    // Others than the user's: two of a kind that are both
                    // pending at once would land as one.
                    FromElsewhere{"sigterm_after_the_tool_sent_its_own",
                                  SIGTERM,
                                  "kill -14 $PPID; kill -13 $PPID; kill -20 $PPID; ",
                                  143},
                    FromElsewhere{"sigalrm_after_the_tool_sent_its_own", SIGALRM, "kill -15 $PPID; ", 142},
                    FromElsewhere{"sighup", SIGHUP, "", 129},
                    FromElsewhere{"sigpipe", SIGPIPE, "", 141}),
    [](const testing::TestParamInfo<FromElsewhere>& param) { return std::string(param.param.label); });

// A user's Ctrl-Z (or kill -TSTP) still freezes the process, as job
// control expects, and once continued it goes on: a stop after that is
// still a stop.
TEST(StopSignalHandler, SomeoneElsesTstpStillFreezesTheProcess) {
    const Probe probe = signal_while_the_tool_waits("job", "", SIGTSTP);
    EXPECT_NE(probe.out.stdout_bytes.str().find("frozen by: " + std::to_string(SIGTSTP) + "\n"), std::string::npos)
        << described(probe);
    EXPECT_EQ(probe.run, "interrupted: stopped by SIGTERM") << described(probe);
    EXPECT_EQ(probe.out.end.exit_code(), 143) << described(probe);
}

// Started with SIGCHLD ignored the kernel would reap each tool before the
// runner can wait for it; started with the stop signals blocked no stop
// would ever come. The handler undoes both.
TEST(StopSignalHandler, UndoesAnIgnoredSigchldAndBlockedStopSignals) {
    const Probe ran = run_probe({"inherited", "exit 7"});
    EXPECT_EQ(ran.run, "exited with 7") << described(ran);
    EXPECT_EQ(ran.out.end.exit_code(), 0) << described(ran);
    const Probe stopped = signal_while_the_tool_waits("inherited", "", SIGTERM);
    EXPECT_EQ(stopped.run, "interrupted: stopped by SIGTERM") << described(stopped);
    EXPECT_EQ(stopped.out.end.exit_code(), 143) << described(stopped);
}

// A closed output stops the run as a stop signal does; the writes that
// follow fail, and end nothing.
TEST(StopSignalHandler, AClosedOutputStopsTheRunAndLaterWritesFailQuietly) {
    const Probe probe = run_probe({"closed-output"});
    EXPECT_EQ(probe.out.end.signal, std::nullopt) << described(probe);
    EXPECT_EQ(probe.out.end.exit_code(), 128 + SIGPIPE) << described(probe);
    EXPECT_EQ(probe.run, "writes failed: both") << described(probe);
    EXPECT_EQ(probe.stop, SIGPIPE) << described(probe);
}

// The process's own faults still end it, through whatever handled them
// before (a sanitizer reports them and exits on its own).
TEST(StopSignalHandler, TheProcessOwnFaultsStillEndIt) {
    for (const auto& [mode, signal_number] : {std::pair{"fault", SIGSEGV}, std::pair{"abort", SIGABRT}}) {
        SCOPED_TRACE(mode);
        const Probe probe = run_probe({mode});
        EXPECT_EQ(probe.stop, std::nullopt) << "it went on past its fault: " << described(probe);
        const std::string err = probe.out.stderr_bytes.str();
        const bool sanitizer = err.find("Sanitizer") != std::string::npos;
        if (!sanitizer) {
            EXPECT_EQ(probe.out.end.signal, signal_number) << described(probe);
        }
    }
}

}  // namespace
