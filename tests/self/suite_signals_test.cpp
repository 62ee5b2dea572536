// Signals and the suite: a tool that signals the pid its fixture names as a
// live agent (the suite's own), the signal state a caller hands down, and
// an output that is closed while the suite writes to it.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <platform/temp_dir.hpp>

#include "fault_tool.hpp"
#include "sleeping_run.hpp"
#include "suite_runner.hpp"

namespace fs = std::filesystem;
using golden_self::kCaseNames;
using golden_self::SuiteRun;

namespace {

constexpr const char* kAgentCase = "pick_spec_all_online_agents_emits_all_live";

std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// sh lines for the tool: in the case whose fixture has a live agent, send
// each of `signals` to the pid its info.json gives, which is the suite's.
std::string signal_the_live_agent(const std::string& signals) {
    return "  info=\"$HOME/.qiv/yarvery/doyle/info.json\"\n"
           "  if [ -e \"$info\" ]; then\n"
           "    agent=$(sed -n 's/.*\"pid\":\\([0-9]*\\).*/\\1/p' \"$info\")\n"
           "    for s in " + signals + "; do kill -s $s \"$agent\"; done\n"
           "  fi\n";
}

// A tool that sends a stop signal, a timer's, a terminal stop and a closed
// pipe's to its live agent: only that case fails, naming them all; the run
// goes on to the end and leaves nothing behind.
TEST(SignalsFromTheTool, FailTheirCaseAndTheRunGoesOn) {
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const platform::TempDir tools = platform::TempDir::create("golden_self-tools-");
    const auto tool = golden_self::write_fault_tool(
        tools.path(), {.real = YARV_BIN, .faults = {{"pick-spec", signal_the_live_agent("TERM ALRM TSTP PIPE")}}});
    const SuiteRun run = golden_self::run_suite(
        {.binary = GOLDEN_LIVE_BIN, .yarv_binary = tool.string(), .env = {{"TMPDIR", tmp.path().string()}}});
    EXPECT_FALSE(run.process.timed_out) << "the suite froze\n" << run.summary();
    EXPECT_TRUE(golden_self::suite_outcome_is(
        run, {{kAgentCase,
               {"the tool sent SIGPIPE, SIGALRM, SIGTERM and SIGTSTP to the suite's own process (its parent, and "
                "the live agent some fixtures name)"},
               {"stopped by"}}}));
    EXPECT_EQ(run.process.stderr_bytes.view().find("stopped by"), std::string_view::npos) << run.summary();
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{}) << "no sandbox left behind";
}

// Until no `signal_number` is pending for `pid`, as /proc shows it (at most
// ten seconds): a second signal of a kind that comes while the first is
// pending lands as one with it.
void wait_until_taken(pid_t pid, int signal_number) {
    const auto pending = [&] {
        std::istringstream status(golden_self::read_file("/proc/" + std::to_string(pid) + "/status"));
        const unsigned long long bit = 1ULL << (signal_number - 1);
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
                if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 1000; ++i) {
        try {
            if (!pending()) return;
        } catch (const std::exception&) {
            return;  // no /proc, or the process is gone
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The same tool, then a user's SIGTERM while it still runs: that one is
// the user's stop, as ever.
TEST(SignalsFromTheTool, AUsersStopInTheSameCaseStillStopsTheRun) {
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const platform::TempDir tools = platform::TempDir::create("golden_self-tools-");
    const fs::path note = tools.path() / "note";
    const std::string n = note.string();
    const auto tool = golden_self::write_fault_tool(
        tools.path(),
        {.real = YARV_BIN,
         .faults = {{"pick-spec", signal_the_live_agent("TERM ALRM TSTP PIPE") +
                                      "  if [ -e \"$info\" ]; then\n"
                                      "    echo $$ \"$agent\" > '" + n + ".tmp'; mv '" + n + ".tmp' '" + n + "'\n"
                                      "    exec sleep 600\n"
                                      "  fi\n"}}});
    auto pending = std::async(std::launch::async, [&] {
        return golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                       .yarv_binary = tool.string(),
                                       .env = {{"TMPDIR", tmp.path().string()}},
                                       .time_limit = std::chrono::seconds(120)});
    });
    while (!fs::exists(note) && pending.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    pid_t tool_pid = 0;
    pid_t suite = 0;
    if (fs::exists(note)) std::istringstream(golden_self::read_file(note)) >> tool_pid >> suite;
    ASSERT_GT(suite, 1) << "the tool never reached the agent's case\n" << pending.get().summary();
    wait_until_taken(suite, SIGTERM);
    ASSERT_EQ(::kill(suite, SIGTERM), 0);
    const SuiteRun run = pending.get();

    EXPECT_FALSE(run.process.timed_out) << run.summary();
    EXPECT_EQ(run.process.end.exit_code(), 143) << run.summary();
    EXPECT_NE(run.process.stderr_bytes.view().find("golden_live: stopped by SIGTERM"), std::string_view::npos)
        << run.summary();
    ASSERT_TRUE(run.reported) << run.summary();
    const auto* stopped = run.find(kAgentCase);
    ASSERT_NE(stopped, nullptr) << run.summary();
    EXPECT_FALSE(stopped->passed);
    EXPECT_NE(stopped->failures.find("stopped by SIGTERM"), std::string::npos) << run.summary();
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{}) << "no sandbox left behind";
    EXPECT_FALSE(golden_self::process_running(tool_pid)) << "the tool outlived the stop";
    if (tool_pid > 1 && golden_self::process_running(tool_pid)) ::kill(tool_pid, SIGKILL);
}

// ---- what the caller hands down ------------------------------------------------

std::vector<std::pair<std::string, std::string>> launch(const std::string& how) {
    return {{"GOLDEN_SELF_SUITE", GOLDEN_LIVE_BIN}, {"GOLDEN_SELF_LAUNCH", how}};
}

// Started with SIGCHLD ignored the kernel would reap each tool before the
// suite could read how it ended, and every case would blame a faithful
// tool; with the stop signals blocked no stop would come.
TEST(StartState, SigchldIgnoredAndStopSignalsBlockedStillPasses) {
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    auto env = launch("careless");
    env.emplace_back("TMPDIR", tmp.path().string());
    const SuiteRun run = golden_self::run_suite({.binary = GOLDEN_SELF_LAUNCHER, .env = env});
    EXPECT_TRUE(golden_self::suite_outcome_is(run, {}));
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{});
}

TEST(StartState, SigchldIgnoredAndStopSignalsBlockedAStopStillEndsIt) {
    golden_self::SleepingRun sleeping(
        {.binary = GOLDEN_SELF_LAUNCHER, .env = launch("careless"), .time_limit = std::chrono::seconds(60)}, YARV_BIN);
    const auto pids = sleeping.wait();
    ASSERT_TRUE(pids) << "the tool never ran\n" << sleeping.result().summary();
    ASSERT_GT(pids->suite, 1);
    ASSERT_EQ(::kill(pids->suite, SIGTERM), 0);
    const SuiteRun run = sleeping.result();
    EXPECT_FALSE(run.process.timed_out) << run.summary();
    EXPECT_EQ(run.process.end.exit_code(), 143) << run.summary();
    EXPECT_NE(run.process.stderr_bytes.view().find("golden_live: stopped by SIGTERM"), std::string_view::npos)
        << run.summary();
    EXPECT_EQ(sleeping.left_in_tmp(), std::vector<std::string>{}) << "no sandbox left behind";
    EXPECT_FALSE(golden_self::process_running(pids->tool));
    EXPECT_FALSE(golden_self::process_running(pids->background));
    for (const pid_t pid : {pids->tool, pids->background}) {
        if (pid > 1 && golden_self::process_running(pid)) ::kill(pid, SIGKILL);
    }
}

// ---- a closed output -----------------------------------------------------------

struct ClosedRow {
    const char* name;
    // The first line that holds it is the last one read; empty: closed
    // before the suite starts.
    std::string close_after;
    // The last case that passes; empty: none does.
    std::string last_passed;
};

void PrintTo(const ClosedRow& row, std::ostream* os) { *os << row.name; }

class ClosedOutput : public testing::TestWithParam<ClosedRow> {};

// `golden_live | head`: the output closed ends the run as a stop signal
// does, with 141. The case that ran finishes, the rest fail unrun, the
// report is written and nothing is left. The tool of a later case waits
// for the close, so the suite writes to a closed output for certain.
TEST_P(ClosedOutput, EndsTheRunAsAStopDoes) {
    const ClosedRow& row = GetParam();
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const platform::TempDir tools = platform::TempDir::create("golden_self-tools-");
    const fs::path mark = tools.path() / "closed";
    const auto tool = golden_self::write_fault_tool(
        tools.path(), {.real = YARV_BIN,
                       .faults = {{"clear-psyche", "  i=0\n  until [ -e '" + mark.string() +
                                                       "' ] || [ $i -ge 6000 ]; do sleep 0.01; i=$((i+1)); done"}}});
    auto env = launch("close-after:" + row.close_after);
    env.emplace_back("GOLDEN_SELF_CLOSED_MARK", mark.string());
    env.emplace_back("TMPDIR", tmp.path().string());
    const SuiteRun run = golden_self::run_suite(
        {.binary = GOLDEN_SELF_LAUNCHER, .yarv_binary = tool.string(), .env = env, .time_limit = std::chrono::seconds(120)});

    EXPECT_FALSE(run.process.timed_out) << run.summary();
    EXPECT_EQ(run.process.end.signal, std::nullopt) << "the closed output killed the suite\n" << run.summary();
    EXPECT_EQ(run.process.end.exit_code(), 141) << run.summary();
    EXPECT_NE(run.process.stderr_bytes.view().find("golden_live: stopped by SIGPIPE"), std::string_view::npos)
        << run.summary();
    ASSERT_TRUE(run.reported) << run.summary();
    ASSERT_EQ(run.cases.size(), kCaseNames.size()) << run.summary();
    // Passed up to the stop, then failed unrun.
    bool stopped = row.last_passed.empty();
    for (const auto& c : run.cases) {
        SCOPED_TRACE(c.name);
        if (stopped) {
            EXPECT_FALSE(c.passed);
            EXPECT_NE(c.failures.find("not run: the suite was stopped by SIGPIPE"), std::string::npos) << c.failures;
        } else {
            EXPECT_TRUE(c.passed) << c.failures;
        }
        if (c.name == row.last_passed) stopped = true;
    }
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{}) << "no sandbox left behind";
}

INSTANTIATE_TEST_SUITE_P(
    SuiteSignals, ClosedOutput,
    testing::Values(ClosedRow{"before_the_suite_starts", "", ""},
                    ClosedRow{"while_a_case_runs", "[ RUN      ] live.golden_clear_psyche_none",
                              "golden_clear_psyche_none"}),
    [](const testing::TestParamInfo<ClosedRow>& param) { return std::string(param.param.name); });

// ---- TEST_PREMATURE_EXIT_FILE --------------------------------------------------

// GoogleTest creates the file when a run starts and removes it when the run
// ends of its own accord; a stop under --gtest_repeat ends the program
// early on purpose, and must remove it too, or CTest reads a crash.
TEST(StopUnderRepeat, RemovesThePrematureExitFile) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const fs::path premature = scratch.path() / "premature";
    golden_self::SleepingRun sleeping({.binary = GOLDEN_LIVE_BIN,
                                       .args = {"--gtest_repeat=-1"},
                                       .env = {{"TEST_PREMATURE_EXIT_FILE", premature.string()}},
                                       .time_limit = std::chrono::seconds(60)},
                                      YARV_BIN);
    const auto pids = sleeping.wait();
    ASSERT_TRUE(pids) << "the tool never ran\n" << sleeping.result().summary();
    EXPECT_TRUE(fs::exists(premature)) << "GoogleTest made no file: this row would show nothing";
    ASSERT_EQ(::kill(pids->suite, SIGTERM), 0);
    const SuiteRun run = sleeping.result();
    EXPECT_EQ(run.process.end.exit_code(), 143) << run.summary();
    EXPECT_FALSE(fs::exists(premature)) << run.summary();
}

}  // namespace
