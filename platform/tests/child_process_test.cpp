#include "platform/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "runner_test_child.hpp"
#include "marked_processes.hpp"
#include "pipe_reader_posix.hpp"
#include "proc_stat.hpp"
#include "read_to_end_posix.hpp"
#include "platform/rerun_line.hpp"
#include "platform/stop.hpp"
#include "platform/temp_dir.hpp"

namespace {

using namespace platform_test;
// Whether this build's runner finds and ends what a tool leaves behind.
constexpr bool kFindsLeftovers = PLATFORM_FINDS_LEFTOVERS;

Command shell(std::string script) {
    Command command;
    command.program = "sh";
    command.args = {"-c", std::move(script)};
    return command;
}

// What `body` returns when run in a forked process of its own (one that
// may take a terminal, or that the child may stop): its text comes back
// through a pipe. An exception becomes `failed` and its words. `beside`
// runs on a thread of the caller meanwhile; it starts only once the fork
// is made, since a thread that is still starting may hold a lock (the
// sanitizers' own) that the forked process would wait for for ever.
struct ForkedReport {
    std::string text;
    int status = 0;
};

ForkedReport report_of_forked(const std::function<std::string()>& body, const std::string& failed,
                              const std::function<void()>& beside = {}) {
    std::array<int, 2> report{};
    // Close-on-exec: what the body runs must not hold the report open.
    if (::pipe2(report.data(), O_CLOEXEC) != 0) return {"pipe failed", -1};
    const pid_t forked = ::fork();
    if (forked < 0) return {"fork failed", -1};
    if (forked == 0) {
        ::close(report[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = failed + e.what();
        }
        const bool written = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(report[1]);
    std::thread side;
    if (beside) side = std::thread(beside);
    ForkedReport result;
    // Far past any body's own bounds: a hang fails here, not at CTest's
    // time-out, and the forked process is not left behind.
    const auto until = std::chrono::steady_clock::now() + 200s;
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{report[0], POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            ::kill(forked, SIGKILL);
            result.text = "the forked process hung; " + result.text;
            break;
        }
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    while (::waitpid(forked, &result.status, 0) < 0 && errno == EINTR) {
    }
    if (side.joinable()) side.join();
    return result;
}

TEST(Run, WorkingDirectoryAppliesToTheChildOnly) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    const fs::path before = fs::current_path();
    Command command = child({"cwd"});
    command.working_dir = dir.path();

    const Output out = run(command);

    ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    EXPECT_TRUE(fs::equivalent(out.stdout_bytes.view(), dir.path())) << out.stdout_bytes;
    EXPECT_EQ(fs::current_path(), before);
}

TEST(Run, ExitCodesRoundTrip) {
    for (const int code : {0, 1, 2, 255}) {
        SCOPED_TRACE(code);
        const Output out = run(shell("exit " + std::to_string(code)));
        EXPECT_EQ(out.end.exit_code(), code);
        EXPECT_EQ(out.end.signal, std::nullopt);
        EXPECT_FALSE(out.timed_out);
    }
}

TEST(Run, ChildKilledBySignalReportsIt) {
    for (const int sig : {SIGKILL, SIGTERM, SIGSEGV}) {
        SCOPED_TRACE(sig);
        const Output out = run(shell("echo before; kill -" + std::to_string(sig) + " $$; exit 9"));
        EXPECT_EQ(out.end.exit_code(), -1);
        EXPECT_EQ(out.end.signal, sig);
        EXPECT_EQ(out.stdout_bytes, "before\n");
    }
}

// Sets SIGPIPE to ignored and blocks SIGTERM in this thread for one scope,
// as a caller of run() may have done.
class HostileSignalState {
public:
    HostileSignalState() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &old_action_);
        sigset_t block;
        ::sigemptyset(&block);
        ::sigaddset(&block, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
    }
    HostileSignalState(const HostileSignalState&) = delete;
    HostileSignalState& operator=(const HostileSignalState&) = delete;
    ~HostileSignalState() {
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        ::sigaction(SIGPIPE, &old_action_, nullptr);
    }

private:
    struct sigaction old_action_ {};
    sigset_t old_mask_{};
};

TEST(Run, ChildStartsWithDefaultSignalsAndEmptyMask) {
    const HostileSignalState state;
    for (const int sig : {SIGPIPE, SIGTERM}) {
        SCOPED_TRACE(sig);
        // The child exits 7 if the signal it sends itself is ignored or blocked.
        const Output out = run(child({"raise", std::to_string(sig)}));
        EXPECT_EQ(out.end.exit_code(), -1);
        EXPECT_EQ(out.end.signal, sig);
    }
}

std::set<int> open_fds() {
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        fds.insert(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

// Besides the runs that fail on every OS, a file without the right to run
// it. No failed start leaves a pipe end behind.
TEST(Run, StartFailuresThrowTheOsError) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    const fs::path plain_file = dir.path() / "not-executable";
    std::ofstream(plain_file) << "#!/bin/sh\nexit 0\n";
    fs::permissions(plain_file, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<StartFailure> cases = start_failures(dir.path());
    cases.push_back({"not executable", program(plain_file.string()), EACCES});
    cases.push_back({"directory", program(dir.path().string()), EACCES});
    const std::set<int> fds_before = open_fds();
    for (const StartFailure& c : cases) expect_start_failure(c);
    EXPECT_EQ(open_fds(), fds_before);
}

TEST(Run, ConcurrentRunsLeakNoDescriptorIntoOtherChildren) {
    // Descriptors this process may itself pass on to every child; anything
    // else a child sees is a pipe end leaked from a concurrent run.
    std::set<std::string> inheritable;
    for (const int fd : open_fds()) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) inheritable.insert(std::to_string(fd));
    }
    constexpr int kThreads = 16;
    constexpr int kRunsPerThread = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&inheritable] {
            for (int i = 0; i < kRunsPerThread; ++i) {
                const Output out = run(child({"fds"}));
                EXPECT_EQ(out.end.exit_code(), 0);
                for (const std::string& line : split(out.stdout_bytes, '\n')) {
                    EXPECT_TRUE(inheritable.count(line.substr(0, line.find(' '))) == 1)
                        << "child inherited " << line;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

// Processes of a group that have not died: zombies are dead and only wait to
// be reaped by whoever inherited them.
std::vector<std::string> live_members(pid_t group) {
    std::vector<std::string> live;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto stat = platform_test::read_proc_stat(entry.path() / "stat");
        if (stat && stat->number(5) == group && !stat->dead()) live.push_back(stat->text);
    }
    return live;
}

// The grandchild keeps both pipes open after its parent is gone.
TEST(Run, TimeLimitKillsTheWholeGroupAndKeepsOutput) {
    const platform_test::MarkedProcesses guard;
    Command command = child({"hold"});
    command.time_limit = 2000ms;
    command.env_overrides = {guard.variable()};
    const Output out = run(command);
    EXPECT_TRUE(out.timed_out);
    EXPECT_EQ(out.end.exit_code(), -1);
    EXPECT_EQ(out.end.signal, SIGKILL);
    std::istringstream line(out.stdout_bytes.str());
    pid_t pid = 0;
    pid_t group = 0;
    ASSERT_TRUE(line >> pid >> group) << out.stdout_bytes;
    EXPECT_EQ(group, pid) << "not in a group of its own";
    EXPECT_EQ(out.stderr_bytes, "holding\n");
    // Where no sweep reaps them, SIGKILL lands a moment after kill() returns.
    std::vector<std::string> live = live_members(group);
    for (int i = 0; i < 500 && !live.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        live = live_members(group);
    }
    EXPECT_EQ(live, std::vector<std::string>{});
}

TEST(Run, EveryRunGetsAProcessGroupOfItsOwn) {
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "with a time limit" : "without one");
        Command command = child({"pgrp"});
        if (limited) command.time_limit = 60s;
        const Output out = run(command);
        ASSERT_EQ(out.end.exit_code(), 0);
        std::istringstream line(out.stdout_bytes.str());
        pid_t pid = 0;
        pid_t group = 0;
        ASSERT_TRUE(line >> pid >> group) << out.stdout_bytes;
        EXPECT_EQ(group, pid);
        EXPECT_NE(group, ::getpgrp());
        EXPECT_FALSE(out.timed_out);
        EXPECT_FALSE(out.output_held_open);
    }
}

// Had the child shared our group, its SIGTERM would have ended this test
// program here.
TEST(Run, AChildThatSignalsItsOwnGroupEndsOnlyItself) {
    for (const char* script : {"echo before; kill 0; echo after", "trap 'kill 0' EXIT; echo before"}) {
        SCOPED_TRACE(script);
        const Output out = run(shell(script));
        EXPECT_EQ(out.end.exit_code(), -1);
        EXPECT_EQ(out.end.signal, SIGTERM);
        EXPECT_EQ(out.stdout_bytes, "before\n");
    }
}

// Neither gone nor a zombie.
bool running(pid_t pid) {
    const auto stat = platform_test::proc_stat(pid);
    return stat && !stat->dead();
}

// SIGKILL lands a moment after kill() returns: a process that was sent it
// is given that moment before it counts as still running.
bool still_running(pid_t pid) {
    for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(10ms);
    return running(pid);
}

// Shell lines that leave `sleep 600` running, print its pid and go on only
// once it runs sleep: until its exec the leftover is a copy of the shell
// (or of setsid, before its own setsid() call), and what a sweep reads of
// it then would race with the test. The name changes early in the exec,
// the command line only once the new program's arguments are in place
// (until then it reads empty), so the wait is for the command line.
const std::string kUntilSleeping =
    "while [ -r /proc/$!/cmdline ] && [ \"$(head -c 5 /proc/$!/cmdline)\" != sleep ]; do :; done\n";
const std::string kSleeper = "sleep 600 & echo $!\n" + kUntilSleeping;
// The same in a session of its own, which setsid has made by its exec.
const std::string kDaemon = "setsid sleep 600 & echo $!\n" + kUntilSleeping;

TEST(Run, EndsWhenTheChildExitsEvenIfWhatItLeftHoldsThePipes) {
    struct Case {
        const char* label;
        std::string script;  // prints the leftover's pid first
        bool held_open;
        bool leftover_in_group;
        std::optional<std::chrono::milliseconds> limit = std::nullopt;
    };
    // The leftovers sleep far longer than the run may take, so a run that
    // waited for them would hit the ctest time-out rather than pass slowly.
    const Case cases[] = {
        {"nothing left", "echo 0; echo out; echo err >&2; exit 3", false, false},
        {"sleep in the background", kSleeper + "echo out; echo err >&2; exit 3", true, true},
        {"leftover holds stderr only",
         "sleep 600 >/dev/null & echo $!; " + kUntilSleeping + "echo out; echo err >&2; exit 3", true, true},
        {"daemon in a session of its own", kDaemon + "echo out; echo err >&2; exit 3", true, false},
        {"daemon under a time limit", kDaemon + "echo out; echo err >&2; exit 3", true, false, 600000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const platform_test::MarkedProcesses guard;
        Command command = shell(c.script);
        command.time_limit = c.limit;
        command.env_overrides = {guard.variable()};
        const Output out = run(command);
        EXPECT_EQ(out.end.exit_code(), 3);
        EXPECT_FALSE(out.timed_out);
        EXPECT_EQ(out.output_held_open, c.held_open);
        const std::vector<std::string> lines = split(out.stdout_bytes, '\n');
        ASSERT_EQ(lines.size(), 2u) << out.stdout_bytes;
        EXPECT_EQ(lines[1], "out");
        EXPECT_EQ(out.stderr_bytes, "err\n");
        const pid_t leftover = static_cast<pid_t>(std::stol(lines[0]));
        if (leftover == 0) {
            EXPECT_TRUE(out.left_running.empty());
            continue;
        }
        if (kFindsLeftovers) {
            // Whichever way it left, it is ended and named.
            ASSERT_EQ(out.left_running.size(), 1u);
            EXPECT_EQ(out.left_running[0].pid, leftover);
            EXPECT_EQ(out.left_running[0].command, "sleep 600");
            EXPECT_FALSE(running(leftover)) << "ended before run() returned";
        } else if (c.leftover_in_group) {
            EXPECT_TRUE(out.left_running.empty());
            EXPECT_FALSE(still_running(leftover)) << "the run leaves nothing running in the child's group";
        } else {
            EXPECT_TRUE(out.left_running.empty());
            EXPECT_TRUE(running(leftover)) << "without a sub-reaper a process in another session is out of reach";
        }
        ::kill(leftover, SIGKILL);
    }
}

// A stopped child wakes no one and gets no SIGCONT: the run must end it
// rather than wait for ever. The time limit only turns a regression into a
// failure instead of a hang.
TEST(Run, AChildThatStopsIsKilledAndReportedAsStopped) {
    Command command = child({"raise", std::to_string(SIGSTOP)});
    command.time_limit = 60s;
    const Output out = run(command);
    EXPECT_FALSE(out.timed_out);
    EXPECT_TRUE(out.end.stopped);
    EXPECT_EQ(out.end.signal, SIGSTOP);
    EXPECT_EQ(out.end.code, std::nullopt);
    EXPECT_EQ(out.end.exit_code(), -1);
}

// The child's group is orphaned (its parent is in another session), so the
// signals a terminal would send are dropped instead of stopping it.
TEST(Run, TerminalStopSignalsDoNotStopTheChild) {
    for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(sig);
        Command command = child({"raise", std::to_string(sig)});
        command.time_limit = 60s;
        const Output out = run(command);
        EXPECT_FALSE(out.timed_out);
        EXPECT_FALSE(out.end.stopped);
        EXPECT_EQ(out.end.code, 7);
    }
}

// A helper process with a terminal of its own runs the child, as a
// maintainer's shell would; the child still has no terminal to open.
TEST(Run, TheChildHasNoControllingTerminalEvenWhenTheCallerHasOne) {
    const ForkedReport report = report_of_forked(
        [] {
            ::setsid();
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(2);
            const int terminal = ::open(::ptsname(master), O_RDWR);
            if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(3);
            const int own = ::open("/dev/tty", O_RDONLY);
            std::string text = own >= 0 ? "helper has a terminal\n" : "helper has no terminal\n";
            return text + run(child({"session"})).stdout_bytes.str();
        },
        "helper failed: ");
    const std::string& text = report.text;
    const int status = report.status;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text;

    std::istringstream lines(text);
    std::string helper_line;
    std::getline(lines, helper_line);
    ASSERT_EQ(helper_line, "helper has a terminal") << text;
    long pid = 0;
    long group = 0;
    long session = 0;
    long tty = -1;
    std::string word;
    std::string tty_word;
    int tty_errno = 0;
    ASSERT_TRUE(lines >> pid >> group >> session >> tty >> word >> tty_word >> tty_errno) << text;
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid) << "a session of its own";
    EXPECT_EQ(tty, 0) << "no controlling terminal";
    EXPECT_EQ(tty_word, "errno") << text;
    EXPECT_EQ(tty_errno, ENXIO) << "opening /dev/tty fails at once";
}

TEST(PipeReader, AReadErrorFailsWithTheOsErrorInsteadOfEmptyingTheCapture) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    // Reading a directory fails with EISDIR, as no pipe can be made to.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto expect_read_error = [&](auto read_step, const char* label) {
        SCOPED_TRACE(label);
        platform::Bytes capture;
        capture.append("kept");
        try {
            read_step(capture);
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(EISDIR, std::system_category()));
            EXPECT_EQ(std::string(e.what()).rfind("cannot read the stdout of tool", 0), 0u) << e.what();
        }
    };
    expect_read_error(
        [&](platform::Bytes& capture) {
            platform::detail::drain_ready(fd, capture, platform::kDefaultOutputLimit, "cannot read the stdout of tool");
        },
        "while the child runs");
    expect_read_error(
        [&](platform::Bytes& capture) {
            platform::detail::drain_rest(fd, capture, platform::kDefaultOutputLimit, "cannot read the stdout of tool");
        },
        "after it exited");
    ::close(fd);
}

// Each run, of two at once, ends what its own tool left in its session and
// names only those; what left the session is ended too, by one run or the
// other.
TEST(Run, RunsAtOnceEachEndWhatTheirOwnToolLeft) {
    struct Result {
        pid_t in_session = 0;
        pid_t daemon = 0;
        std::vector<platform::LeftProcess> left;
    };
    const platform_test::MarkedProcesses guard;
    std::array<Result, 2> results;
    std::vector<std::thread> threads;
    for (Result& result : results) {
        threads.emplace_back([&result, &guard] {
            // Both tools run for a while, so the two runs overlap.
            Command command = shell(kSleeper + kDaemon + "sleep 0.5");
            command.env_overrides = {guard.variable()};
            const Output out = run(command);
            std::istringstream lines(out.stdout_bytes.str());
            lines >> result.in_session >> result.daemon;
            result.left = out.left_running;
        });
    }
    for (auto& thread : threads) thread.join();
    std::map<pid_t, int> listed;
    for (const Result& result : results) {
        ASSERT_GT(result.in_session, 0);
        ASSERT_GT(result.daemon, 0);
        for (const auto& process : result.left) ++listed[static_cast<pid_t>(process.pid)];
        if (kFindsLeftovers) {
            const auto named = [&](pid_t pid) {
                return std::any_of(result.left.begin(), result.left.end(),
                                   [&](const platform::LeftProcess& p) { return p.pid == pid; });
            };
            EXPECT_TRUE(named(result.in_session));
            for (const Result& other : results) {
                if (&other != &result) {
                    EXPECT_FALSE(named(other.in_session)) << "another run's leftover";
                }
            }
            EXPECT_FALSE(running(result.daemon));
        } else {
            EXPECT_TRUE(result.left.empty());
            ::kill(result.daemon, SIGKILL);
        }
        EXPECT_FALSE(still_running(result.in_session));
    }
    for (const auto& [pid, times] : listed) EXPECT_EQ(times, 1) << "pid " << pid << " listed twice";
    if (kFindsLeftovers) {
        EXPECT_EQ(listed.size(), 4u);
    }
}

struct Descendant {
    pid_t pid;
    std::string stat;
    bool alive;
};

// Every process below this one, found through the kernel's children lists:
// as the sub-reaper this process gets back whatever its tools leave, so a
// leftover that escaped a sweep is found here.
std::vector<Descendant> descendants() {
    std::vector<Descendant> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        std::error_code ignored;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ignored)) {
            std::ifstream children(task.path() / "children");
            for (pid_t pid = 0; children >> pid;) {
                const auto stat = platform_test::proc_stat(pid);
                if (!stat) continue;
                found.push_back({pid, stat->text, !stat->dead() || stat->number(20) > 1});
                parents.push_back(pid);
            }
        }
    }
    return found;
}

std::vector<std::string> live_descendants() {
    std::vector<std::string> live;
    for (const Descendant& d : descendants()) {
        if (d.alive) live.push_back(d.stat);
    }
    return live;
}

// Daemons that once passed a sweep unseen, or outran it: each is ended and
// reaped before run() returns, and named as left running.
TEST(Run, DaemonsThatHideOrMultiplyAreEndedAndListed) {
    if (!kFindsLeftovers) GTEST_SKIP() << "this build does not look for what a tool leaves";
    ASSERT_EQ(live_descendants(), std::vector<std::string>{}) << "a test before this one left something";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        // The daemon itself has moved on by the time the run ends.
        bool daemon_gone;
    };
    const Case cases[] = {
        // Its main thread is a zombie while another thread runs.
        {"main thread ended", {"daemon-thread"}, false},
        // Its stat spans two lines.
        {"name with a line break", {"daemon-name", "evil\nname"}, false},
        {"name with a line break and a state of its own", {"daemon-name", "evil\nname) Z 1"}, false},
        // Forks and exits in a loop: every pid is new.
        {"hops", {"daemon-hops"}, true},
        {"forks every 2 ms", {"daemon-floods"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const platform_test::MarkedProcesses guard;
        Command command = child(c.args);
        // Only turns a sweep that never ends into a failure.
        command.time_limit = 120s;
        command.env_overrides = {guard.variable()};
        const auto start = std::chrono::steady_clock::now();
        const Output out = run(command);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
        EXPECT_FALSE(out.timed_out);
        EXPECT_EQ(live_descendants(), std::vector<std::string>{}) << "still alive after the run";
        // A sweep that passed over it waited for it until it gave up.
        EXPECT_LT(took, 5s);
        const pid_t daemon = static_cast<pid_t>(std::atol(out.stdout_bytes.str().c_str()));
        EXPECT_GT(daemon, 0) << out.stdout_bytes;
        EXPECT_FALSE(out.left_running.empty());
        if (!c.daemon_gone) {
            EXPECT_TRUE(std::any_of(out.left_running.begin(), out.left_running.end(),
                                    [&](const platform::LeftProcess& left) { return left.pid == daemon; }));
        }
        std::string expected = kChild;
        for (const std::string& arg : c.args) expected += " " + arg;
        for (const platform::LeftProcess& left : out.left_running) {
            // Caught as it exits, a hopper may have no command line left.
            EXPECT_TRUE(left.command == expected || (c.daemon_gone && left.command == "[platform_test_c]"))
                << left.pid << " " << left.command;
        }
    }
}

// An exited child that its parent never reaped is dead, not left running;
// the sweep still reaps it once it comes back to this process.
TEST(Run, AZombieTheToolLeftIsReapedButNotListed) {
    if (!kFindsLeftovers) GTEST_SKIP() << "this build does not look for what a tool leaves";
    const platform_test::MarkedProcesses guard;
    Command command = child({"zombie"});
    command.env_overrides = {guard.variable()};
    const Output out = run(command);
    ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    std::istringstream line(out.stdout_bytes.str());
    pid_t zombie = 0;
    pid_t sleeper = 0;
    ASSERT_TRUE(line >> zombie >> sleeper) << out.stdout_bytes;
    std::string listed;
    for (const platform::LeftProcess& left : out.left_running) listed += std::to_string(left.pid) + " " + left.command + "\n";
    ASSERT_EQ(out.left_running.size(), 1u) << "zombie " << zombie << ", sleeper " << sleeper << ", listed:\n" << listed;
    EXPECT_EQ(out.left_running[0].pid, sleeper) << "the live one is listed, the zombie not";
    const std::vector<Descendant> rest = descendants();
    EXPECT_TRUE(rest.empty()) << rest.front().stat;
}

// The caller's own processes are never the sweep's, however they came to
// be its children: one it forks while a tool runs, and one orphaned to it.
TEST(Run, WhatTheCallerStartsInItsOwnSessionWhileAToolRunsIsLeftAlone) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    for (const bool orphaned : {false, true}) {
        SCOPED_TRACE(orphaned ? "orphaned to the caller" : "the caller's child");
        fs::remove(dir.path() / "started");
        fs::remove(dir.path() / "go");
        // The tool waits until the caller's process exists, so that it is
        // born while the tool runs.
        Command command = shell("touch started; while [ ! -e go ]; do sleep 0.01; done");
        command.working_dir = dir.path();
        command.time_limit = 120s;
        Output out;
        std::thread tool([&] { out = run(command); });
        while (!fs::exists(dir.path() / "started")) std::this_thread::sleep_for(1ms);

        std::array<int, 2> report{};
        ASSERT_EQ(::pipe(report.data()), 0);
        const pid_t forked = ::fork();
        if (forked == 0) {
            if (orphaned) {
                const pid_t grandchild = ::fork();
                if (grandchild != 0) {
                    const pid_t sent = grandchild > 0 ? grandchild : 0;
                    ::_exit(::write(report[1], &sent, sizeof sent) == sizeof sent ? 0 : 1);
                }
            }
            // Ends by itself should the test be killed before it ends it.
            ::sleep(600);
            ::_exit(0);
        }
        ASSERT_GT(forked, 0);
        ::close(report[1]);
        pid_t kept = forked;
        if (orphaned) {
            ASSERT_EQ(::read(report[0], &kept, sizeof kept), static_cast<ssize_t>(sizeof kept));
            ASSERT_GT(kept, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(forked, &status, 0), forked);
        }
        ::close(report[0]);
        std::ofstream(dir.path() / "go") << "";
        tool.join();

        EXPECT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
        EXPECT_FALSE(out.timed_out);
        for (const platform::LeftProcess& left : out.left_running) {
            EXPECT_NE(left.pid, kept) << "listed as left running: " << left.command;
        }
        EXPECT_TRUE(running(kept)) << "the caller's own process was ended";
        ::kill(kept, SIGKILL);
        // Orphaned or not, it is this process's to reap (the sub-reaper's,
        // where there is one).
        if (!orphaned || kFindsLeftovers) {
            int status = 0;
            EXPECT_EQ(::waitpid(kept, &status, 0), kept);
        }
    }
}

// A daemon that recreates the directory a run's tool worked in: where the
// sweep cannot reach it (no sub-reaper), the directory comes back after its
// removal, and the caller is told so when it ends, by name.
TEST(Run, ADirectoryADaemonRecreatesAfterRemovalIsNamedWhenTheCallerEnds) {
    std::array<int, 2> report{};
    std::array<int, 2> errors{};
    // Close-on-exec: the daemon must not keep the report open.
    ASSERT_EQ(::pipe2(report.data(), O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(errors.data(), O_CLOEXEC), 0);
    const platform_test::MarkedProcesses guard;
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        ::close(errors[0]);
        ::close(errors[1]);
        ::close(report[0]);
        std::string text;
        int code = 0;
        try {
            platform::TempDir dir = platform::TempDir::create("child_process_test-");
            const std::string path = dir.path().string();
            // The tool ends once the daemon has its own session (field 6 of
            // its stat): the tool's group is killed with the run.
            Command command = shell("setsid sh -c 'while :; do mkdir -p \"$0/again\"; sleep 0.01; done' \"" + path +
                                    "\" </dev/null >/dev/null 2>&1 & d=$!; echo $d\n"
                                    "while read -r line </proc/$d/stat; set -- $line; [ \"$6\" != $d ]; do :; done");
            command.env_overrides = {guard.variable()};
            const Output out = run(command);
            const bool removed = !dir.remove();
            bool back = false;
            // Until the daemon has written again, or long enough to know it
            // never will (it was ended with the run).
            for (int i = 0; i < (kFindsLeftovers ? 20 : 2000) && !back; ++i) {
                std::this_thread::sleep_for(5ms);
                back = !platform::removed_temp_dirs_back().empty();
            }
            text = path + "\n" + out.stdout_bytes.str() + (removed ? "removed\n" : "not removed\n") +
                   (back ? "back\n" : "not back\n");
        } catch (const std::exception& e) {
            text = std::string("failed: ") + e.what() + "\n";
            code = 2;
        }
        code = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? code : 3;
        // Ends normally: what was removed is looked at once more.
        std::exit(code);
    }
    ::close(report[1]);
    ::close(errors[1]);
    const std::string text = platform_test::read_to_end(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    // The daemon may hold the copy of stderr it was started with: read only
    // once the caller has ended, and without waiting for the daemon.
    const int flags = ::fcntl(errors[0], F_GETFL);
    ::fcntl(errors[0], F_SETFL, flags | O_NONBLOCK);
    const std::string stderr_text = platform_test::read_to_end(errors[0]);
    std::istringstream lines(text);
    std::string path;
    pid_t daemon = 0;
    std::string removed;
    std::string back;
    ASSERT_TRUE(std::getline(lines, path) && lines >> daemon && lines.ignore() && std::getline(lines, removed) &&
                std::getline(lines, back))
        << text;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text;
    EXPECT_EQ(removed, "removed");
    const std::string notice = "the temporary directory " + path +
                               " reappeared after its removal: a process left running still writes there\n";
    if (kFindsLeftovers) {
        EXPECT_EQ(back, "not back") << "the daemon was ended with the run";
        EXPECT_EQ(stderr_text, "");
    } else {
        EXPECT_EQ(back, "back");
        EXPECT_EQ(stderr_text, notice);
        // The daemon leads its own group, with the mkdir it may be running.
        ::kill(-daemon, SIGKILL);
        for (int i = 0; i < 1000 && !live_members(daemon).empty(); ++i) std::this_thread::sleep_for(10ms);
        fs::remove_all(path);
    }
    EXPECT_FALSE(fs::exists(path));
}

// The line, run by sh, must do exactly what run() did: same directory,
// program, arguments, overrides and empty stdin, whatever bytes they hold.
TEST(RerunLine, ReproducesTheRunInAPosixShell) {
    const platform::TempDir dir = platform::TempDir::create("shell_line-");
    const fs::path odd_dir = dir.path() / "it's a \"dir\" $HOME `x` \\";
    fs::create_directory(odd_dir);
    const fs::path script = odd_dir / "tool 'one'";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\npwd\nprintf '[%s]\\n' \"$0\" \"$@\"\necho \"HOME=$HOME|Q=$QIV_HOME\"\n"
               "printf 'stdin:'; cat; echo\n";
    }
    fs::permissions(script, fs::perms(0755));

    Command command;
    command.program = script.string();
    command.args = {"live", "it's", "", "a b", "$HOME", "`id`", "\\n", "line\nbreak", "\xFF\xFE", "--x='y'"};
    command.env_overrides = {{"HOME", odd_dir.string()}, {"QIV_HOME", "q'q\"q"}};
    struct Case {
        const char* label;
        std::optional<fs::path> working_dir;
    };
    for (const Case& c : {Case{"own directory", odd_dir}, Case{"the default one", std::nullopt}}) {
        SCOPED_TRACE(c.label);
        command.working_dir = c.working_dir;
        const std::string line = platform::rerun_line(command, fs::current_path());
        EXPECT_EQ(line.rfind("cd '", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(" </dev/null")) << line;
        const Output direct = run(command);
        const Output replayed = run(shell(line));
        ASSERT_EQ(direct.end.exit_code(), 0) << direct.stderr_bytes;
        EXPECT_EQ(replayed.end.exit_code(), 0) << replayed.stderr_bytes;
        EXPECT_EQ(replayed.stdout_bytes, direct.stdout_bytes.view()) << line;
        EXPECT_EQ(direct.stdout_bytes.view().rfind((c.working_dir ? odd_dir : fs::current_path()).string() + "\n", 0), 0u);
    }
}


// ---- variables removed, and two streams past the limit ----------------------------

// Sets variables in this process for one test and removes them after it.
class ScopedVariables {
public:
    explicit ScopedVariables(std::vector<std::pair<std::string, std::string>> variables)
        : variables_(std::move(variables)) {
        for (const auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;
    ~ScopedVariables() {
        for (const auto& [name, value] : variables_) ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::string>> variables_;
};

// The self-tests' runner relies on removal to keep YARV_BINARY, CI and
// GTEST_* away from the suite they start. Names are case-sensitive here:
// removing one spelling keeps the other.
TEST(Run, RemovedVariablesDoNotReachTheChildAndAnOverrideOfTheSameNameStillSetsIt) {
    const ScopedVariables inherited({{"GOLDEN_REMOVED", "upper"},
                                     {"golden_removed", "lower"},
                                     {"GOLDEN_REPLACED", "inherited"},
                                     {"GOLDEN_KEPT", "kept"}});
    const SeenEnvironment seen =
        expect_environment({"case-sensitive",
                            {{"GOLDEN_REPLACED", "override"}},
                            {"GOLDEN_REMOVED", "GOLDEN_REPLACED", "GOLDEN_NEVER_SET"},
                            {"GOLDEN_REPLACED=override"}});
    EXPECT_EQ(seen.run_marks.size(), kFindsLeftovers ? 1u : 0u);
    EXPECT_NE(std::find(seen.entries.begin(), seen.entries.end(), "golden_removed=lower"), seen.entries.end());
    EXPECT_NE(std::find(seen.entries.begin(), seen.entries.end(), "GOLDEN_KEPT=kept"), seen.entries.end());
}

// Both streams pass the limit: the run names the one it found past it
// first. The child stops the runner while it writes stdout, then stderr,
// past the limit, so that both are there whatever the timing, then lets it
// go on; run() goes in a process of its own, which the child may stop.
TEST(Run, WhenBothStreamsPassTheLimitTheFirstIsNamed) {
    const ForkedReport report = report_of_forked(
        [] {
            Command command = shell(
                "kill -STOP $PPID; printf 'stdout past the limit'; printf 'stderr past the limit' >&2; "
                "kill -CONT $PPID");
            command.output_limit = 4;
            command.time_limit = 60s;
            const Output out = run(command);
            std::string answer = !out.over_limit                              ? "none"
                                 : out.over_limit == platform::StreamId::out ? "stdout"
                                                                             : "stderr";
            return answer + " " + std::to_string(out.stdout_bytes.size()) + " " +
                   std::to_string(out.stderr_bytes.size());
        },
        "run() threw: ");
    const std::string& answer = report.text;
    EXPECT_TRUE(WIFEXITED(report.status)) << report.status;
    // Named stdout; both captures one byte past the limit.
    EXPECT_EQ(answer, "stdout 5 5");
}

// Standard output to a file: what the tool writes lands there, in place of
// what the file held; stderr is still captured. /dev/full makes each write
// fail, which the tool sees; a file that cannot be opened stops the run
// before the tool starts.
TEST(Run, StdoutFileTakesStandardOutput) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    const fs::path file = dir.path() / "out.txt";
    {
        std::ofstream old(file);
        old << "what the file held before, longer than the new text";
    }
    Command command = shell("printf 'to the file'; printf 'to stderr' >&2");
    command.stdout_file = file;
    const Output out = run(command);
    ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    EXPECT_EQ(out.stdout_bytes, "");
    EXPECT_EQ(out.stderr_bytes, "to stderr");
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "to the file");

    const fs::path created = dir.path() / "new.txt";
    command.stdout_file = created;
    ASSERT_EQ(run(command).end.exit_code(), 0);
    EXPECT_EQ(fs::file_size(created), std::string("to the file").size());

    if (fs::exists("/dev/full")) {
        Command full = shell("printf 'lost' || { echo 'write failed' >&2; exit 9; }");
        full.stdout_file = "/dev/full";
        const Output failed = run(full);
        EXPECT_EQ(failed.end.exit_code(), 9) << failed.stderr_bytes;
        EXPECT_NE(failed.stderr_bytes.view().find("write failed"), std::string_view::npos) << failed.stderr_bytes;
    }

    Command nowhere = shell("touch started");
    nowhere.working_dir = dir.path();
    nowhere.stdout_file = dir.path() / "missing" / "out.txt";
    try {
        run(nowhere);
        ADD_FAILURE() << "expected the run to fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(ENOENT, std::system_category()));
        EXPECT_NE(std::string(e.what()).find("missing/out.txt"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "started"));
}

// The id the child had, which it sees as its own.
TEST(Run, OutputCarriesTheChildsPid) {
    const Output out = run(shell("echo $$"));
    ASSERT_EQ(out.end.exit_code(), 0) << out.stderr_bytes;
    EXPECT_GT(out.pid, 0);
    EXPECT_EQ(out.stdout_bytes, std::to_string(out.pid) + "\n");
}

// ---- a tool that a helper of its own traces ---------------------------------

// CPU time this thread has used.
std::chrono::microseconds thread_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

pid_t first_number(std::string_view text) { return static_cast<pid_t>(std::atol(std::string(text).c_str())); }

// A traced child's exit reaches its parent only through the tracer; the run
// must neither wait for the tracer's life nor spin while it waits. Where no
// sweep reaches a tracer in a session of its own, the run still ends soon
// after a time-out, with no status to report.
TEST(Run, ATracedToolEndsItsRunWithoutWaitingForTheTracer) {
    struct Case {
        const char* label;
        const char* where;  // the tracer's group or a session of its own
        const char* then;   // the tool exits, or sleeps until the time-out
        std::optional<std::chrono::milliseconds> limit;
    };
    const Case cases[] = {
        {"exits, tracer in its group", "group", "exit", std::nullopt},
        {"exits, tracer in a session of its own", "session", "exit", std::nullopt},
        {"times out, tracer in its group", "group", "sleep", 300ms},
        {"times out, tracer in a session of its own", "session", "sleep", 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const platform_test::MarkedProcesses guard;
        const bool in_group = std::string_view(c.where) == "group";
        // Out of every reach here the run can only wait for the tracer to go.
        const bool waits_for_tracer = !kFindsLeftovers && !c.limit;
        const std::string life = waits_for_tracer ? "2" : "60";
        Command command = child({"traced", life, c.where, c.then});
        command.time_limit = c.limit;
        command.env_overrides = {guard.variable()};
        const auto cpu_before = thread_cpu_time();
        const auto start = std::chrono::steady_clock::now();
        const Output out = run(command);
        const auto took = std::chrono::steady_clock::now() - start;
        const auto cpu = thread_cpu_time() - cpu_before;
        ASSERT_EQ(out.stderr_bytes.view().find("PTRACE_SEIZE failed"), std::string_view::npos)
            << "the tracer could not attach: " << out.stderr_bytes;
        const pid_t tracer = first_number(out.stdout_bytes.view());
        ASSERT_GT(tracer, 0) << out.stdout_bytes << out.stderr_bytes;
        // The tracer lives 60 s: a run that waited for it hits this.
        EXPECT_LT(took, 20s);
        EXPECT_LT(cpu, 1s) << "the wait spun";
        const bool tracer_reached = kFindsLeftovers || in_group;
        if (c.limit) {
            EXPECT_TRUE(out.timed_out);
            if (tracer_reached) {
                EXPECT_EQ(out.end.signal, SIGKILL);
            } else {
                EXPECT_EQ(out.end.code, std::nullopt);
                EXPECT_EQ(out.end.signal, std::nullopt) << "no status was heard of";
            }
        } else {
            EXPECT_FALSE(out.timed_out);
            EXPECT_EQ(out.end.exit_code(), 42) << out.stderr_bytes;
        }
        if (tracer_reached && !waits_for_tracer) {
            EXPECT_FALSE(still_running(tracer)) << "the tracer was left";
        }
        // The time-out's kill of the group may end it first.
        if (kFindsLeftovers && !(in_group && c.limit)) {
            EXPECT_TRUE(std::any_of(out.left_running.begin(), out.left_running.end(),
                                    [&](const platform::LeftProcess& left) { return left.pid == tracer; }))
                << "the tracer is named as left running";
        }
    }
}

// A stop while a helper traces the tool ends the run at once, the tracer
// with it where the run reaches it.
TEST(Run, AStopWhileTheToolIsTracedEndsTheRunAtOnce) {
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    for (const char* where : {"group", "session"}) {
        SCOPED_TRACE(where);
        const platform_test::MarkedProcesses guard;
        const fs::path fifo = dir.path() / (std::string("traced-") + where);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int report = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(report, 0);
        Command command = child({"traced", "60", where, "sleep", fifo.string()});
        command.time_limit = 120s;
        command.env_overrides = {guard.variable()};
        pid_t tracer = 0;
        std::optional<std::chrono::steady_clock::time_point> stopped_at;
        // Stops the run once the tracer holds the tool: the tool's report
        // names its parent, the process that runs it.
        const auto stopper = [&] {
            pollfd ready{report, POLLIN, 0};
            if (::poll(&ready, 1, 60000) != 1) return;
            char line[64] = {};
            if (::read(report, line, sizeof line - 1) <= 0) return;
            std::istringstream words(line);
            pid_t runner = 0;
            if (!(words >> tracer >> runner) || runner <= 0) return;
            stopped_at = std::chrono::steady_clock::now();
            ::kill(runner, SIGINT);
        };
        const ForkedReport result = report_of_forked(
            [&] {
                const platform::StopSignalHandler handler;
                try {
                    const Output out = run(command);
                    return "not stopped: " + out.stdout_bytes.str() + out.stderr_bytes.str();
                } catch (const platform::Interrupted&) {
                    return std::string("stopped by ") + platform::signal_name(platform::stop_signal());
                }
            },
            "run() threw: ", stopper);
        const auto ended_at = std::chrono::steady_clock::now();
        ::close(report);
        ASSERT_TRUE(stopped_at.has_value()) << "the tool never reported its tracer: " << result.text;
        EXPECT_EQ(result.text, "stopped by SIGINT");
        // The tracer lives 60 s.
        EXPECT_LT(ended_at - *stopped_at, 10s);
        if (kFindsLeftovers || std::string_view(where) == "group") {
            EXPECT_FALSE(still_running(tracer)) << "the tracer was left";
        }
    }
}

// ---- a second stop during the sweep -----------------------------------------

// The children /proc lists for a process's main thread.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child_pid = 0; file >> child_pid;) children.push_back(child_pid);
    return children;
}

// A second Ctrl-C while the sweep holds what the tool left frozen still
// ends the caller, but only once those are killed: none is left stopped.
// The daemon waits for a vfork child, so the sweep holds that child
// stopped for as long as it waits for the daemon, which it cannot stop.
TEST(Run, ASecondStopDuringTheSweepLeavesNothingStopped) {
    if (!kFindsLeftovers) GTEST_SKIP() << "this build does not look for what a tool leaves";
    const platform::TempDir dir = platform::TempDir::create("child_process_test-");
    const platform_test::MarkedProcesses guard;
    const fs::path fifo = dir.path() / "report";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int report = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(report, 0);
    Command command = shell("\"$0\" daemon-vfork >\"$1.pid\" && echo \"$(cat \"$1.pid\") $PPID\" >\"$1\"; exec sleep 600");
    command.args.push_back(kChild);
    command.args.push_back(fifo.string());
    command.time_limit = 120s;
    command.env_overrides = {guard.variable()};
    pid_t daemon = 0;
    pid_t frozen = 0;
    std::string seen;
    const auto stopper = [&] {
        pollfd ready{report, POLLIN, 0};
        if (::poll(&ready, 1, 60000) != 1) return;
        char line[64] = {};
        if (::read(report, line, sizeof line - 1) <= 0) return;
        pid_t runner = 0;
        std::istringstream words(line);
        if (!(words >> daemon >> runner) || runner <= 0) return;
        const std::vector<pid_t> children = children_of(daemon);
        if (children.size() != 1) {
            seen = "the daemon has " + std::to_string(children.size()) + " children";
            return;
        }
        frozen = children[0];
        ::kill(runner, SIGINT);
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (platform_test::MarkedProcesses::state_of(frozen) != 'T' && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200us);
        }
        seen = std::string("state ") + platform_test::MarkedProcesses::state_of(frozen);
        ::kill(runner, SIGINT);
    };
    const ForkedReport result = report_of_forked(
        [&] {
            const platform::StopSignalHandler handler;
            try {
                run(command);
                return std::string("not stopped");
            } catch (const platform::Interrupted&) {
                return std::string("stopped once");
            }
        },
        "run() threw: ", stopper);
    ::close(report);
    ASSERT_GT(frozen, 0) << seen << result.text;
    ASSERT_EQ(seen, "state T") << "the sweep never froze the vfork child";
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGINT)
        << "the second stop ends the caller: " << result.status << " " << result.text;
    EXPECT_FALSE(still_running(frozen)) << "left stopped: " << platform_test::MarkedProcesses::state_of(frozen);
    EXPECT_FALSE(still_running(daemon));
}

// ---- what the caller started before its first run ----------------------------

// Dead children of this process in sessions other than its own: orphans
// that came back to it and that no one reaped.
int zombies_from_other_sessions() {
    int zombies = 0;
    for (const pid_t pid : children_of(::getpid())) {
        const auto stat = platform_test::proc_stat(pid);
        if (stat && stat->state() == 'Z' && stat->number(6) != ::getsid(0)) ++zombies;
    }
    return zombies;
}

// Started as `sh -c 'server & exec suite'`, the caller has a child of its
// own before its first run: what that server starts in sessions of its own
// comes back to the caller as its workers' parents exit. No run claims
// them, each finishes its work, and those that end are reaped.
TEST(Run, ProcessesOfACallersEarlierChildAreNeverClaimedAndTheirZombiesDoNotPileUp) {
    const platform_test::MarkedProcesses guard;
    const ForkedReport report = report_of_forked(
        [&] {
            constexpr int kWorkers = 30;
            std::array<int, 2> go{};
            std::array<int, 2> done{};
            if (::pipe2(go.data(), O_CLOEXEC) != 0 || ::pipe2(done.data(), O_CLOEXEC) != 0) return std::string("pipe");
            const pid_t server = ::fork();
            if (server == 0) {
                char byte = 0;
                if (::read(go[0], &byte, 1) != 1) ::_exit(2);
                for (int i = 0; i < kWorkers; ++i) {
                    const pid_t starter = ::fork();
                    if (starter == 0) {
                        ::setsid();
                        if (::fork() == 0) {
                            // Its work: a while, then one byte to say so.
                            ::usleep(300 * 1000);
                            ::_exit(::write(done[1], "d", 1) == 1 ? 0 : 1);
                        }
                        ::_exit(0);
                    }
                    ::waitpid(starter, nullptr, 0);
                    ::usleep(20 * 1000);
                }
                ::_exit(0);
            }
            if (server < 0) return std::string("fork");
            ::close(done[1]);
            Command command = child({"pgrp"});
            command.env_overrides = {guard.variable()};
            // Its first run makes this process the sub-reaper.
            std::string named;
            const auto run_once = [&] {
                for (const platform::LeftProcess& left : run(command).left_running) named += " " + left.command;
            };
            run_once();
            if (::write(go[1], "g", 1) != 1) return std::string("go");
            int finished = 0;
            const auto until = std::chrono::steady_clock::now() + 60s;
            const int flags = ::fcntl(done[0], F_GETFL);
            ::fcntl(done[0], F_SETFL, flags | O_NONBLOCK);
            while (finished < kWorkers && std::chrono::steady_clock::now() < until) {
                run_once();
                char bytes[kWorkers];
                const ssize_t n = ::read(done[0], bytes, sizeof bytes);
                if (n > 0) finished += static_cast<int>(n);
                // Once every worker has started, only their ends are left.
                if (::waitpid(server, nullptr, WNOHANG) == server) {
                    pollfd ready{done[0], POLLIN, 0};
                    ::poll(&ready, 1, 2000);
                }
            }
            ::waitpid(server, nullptr, 0);
            // The last workers' zombies are reaped by a run after their end,
            // which may come a moment after their byte.
            for (int i = 0; i < 500 && zombies_from_other_sessions() > 0; ++i) {
                std::this_thread::sleep_for(10ms);
                run_once();
            }
            return "finished " + std::to_string(finished) + " of " + std::to_string(kWorkers) + ", named:" + named +
                   ", zombies " + std::to_string(zombies_from_other_sessions());
        },
        "failed: ");
    EXPECT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) << report.status;
    EXPECT_EQ(report.text, "finished 30 of 30, named:, zombies 0");
}

}  // namespace
