// What the suite does with the world around it: the YARV_BINARY it is given,
// what the tool gets to see, what it leaves in the temporary directory, and
// runs of it side by side.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <platform/stop.hpp>
#include <platform/temp_dir.hpp>

#include "mismatch_report.hpp"
#include "fault_tool.hpp"
#include "sleeping_run.hpp"
#include "suite_runner.hpp"

// Runs the finished suite binary as a child process under chosen environments and checks its exit
// status, its streams, its report and the files it leaves. A test describes a run in a request,
// hands it to run_suite, and compares the SuiteRun that comes back with a list of expected
// failures, an empty list standing for a full pass. To see what happened inside, some tests swap
// the tool for a probe that writes records or for a script with planted faults, then read the
// notes these leave. Folders for notes and tools are kept apart from the TMPDIR under test, so
// that one can be required to end up empty. The signal tests need the tool to be running before
// they send anything, so they wait for its process ids first.
extern char** environ;

namespace fs = std::filesystem;
using golden_self::CaseFailure;
using golden_self::kCaseNames;
using golden_self::SuiteRun;

namespace {

// Passing std::nullopt leaves YARV_BINARY out of the request, while an empty string sets it to
// nothing. The two are different cases: the first runs the built tool, the second fails every
// case.
SuiteRun run_with_tool(std::optional<std::string> tool) {
    return golden_self::run_suite({.binary = GOLDEN_LIVE_BIN, .yarv_binary = std::move(tool)});
}

// ---- YARV_BINARY --------------------------------------------------------------

TEST(YarvBinary, UnsetRunsTheBuiltTool) {
    EXPECT_TRUE(golden_self::suite_outcome_is(run_with_tool(std::nullopt), {}));
}

// Each case names the tool in the JSON of its settings file: bytes that are
// not UTF-8 cannot stand there, and a backslash would be written as '/',
// naming another file. Such a path is refused before any case, and the built
// yarv is never tested in its place. Listing still works.
TEST(YarvBinary, APathTheSettingsFileCannotNameIsRefusedAtStart) {
    // The links live in one folder and the suite's TMPDIR is another, so the later check that
    // TMPDIR is empty cannot be upset by the links themselves.
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    // The bytes FF and FE occur in no valid UTF-8 text. The link leads to the real tool, so a
    // refusal can only be about how the path is spelled, not about a file that is missing or
    // cannot run.
    const fs::path not_utf8 = scratch.path() / "yarv-\xFF\xFE";
    // On POSIX a backslash is an ordinary character, so this is one directory whose
    // three-character name is a\b. It has to be created before the link can go inside it.
    const fs::path backslash = scratch.path() / "a\\b";
    fs::create_symlink(YARV_BIN, not_utf8);
    fs::create_directory(backslash);
    fs::create_symlink(YARV_BIN, backslash / "yarv");
    struct Row {
        std::string value;
        std::string line;  // whole
    };
    const std::string dir = scratch.path().string();
    // The expected lines show the two paths differently: the bad bytes appear as the visible text
    // \xFF\xFE, whereas the backslash in a\b stands as it is, not doubled.
    const Row rows[] = {
        {not_utf8.string(),
         "golden_live: the tool path is not valid UTF-8, and each case names the tool in the JSON of its settings file "
         "(.claude/settings.json), which cannot hold such bytes: \"" + dir +
             "/yarv-\\xFF\\xFE\" (YARV_BINARY); give the tool a UTF-8 path (a link will do)\n"},
        {(backslash / "yarv").string(),
         "golden_live: the tool path holds a backslash, which each case writes as '/' in its settings file "
         "(.claude/settings.json), naming another file: \"" + dir +
             "/a\\b/yarv\" (YARV_BINARY); give the tool a path without one (a link will do)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const SuiteRun run = golden_self::run_suite(
            {.binary = GOLDEN_LIVE_BIN, .yarv_binary = row.value, .env = {{"TMPDIR", tmp.path().string()}}});
        EXPECT_EQ(run.process.end.exit_code(), 101) << run.summary();
        EXPECT_FALSE(run.reported) << "no case ran\n" << run.summary();
        // The refusal goes to stderr alone. Comparing both streams whole, rather than searching
        // them, also catches an extra line or a test banner printed before the check.
        EXPECT_EQ(run.process.stdout_bytes.view(), "");
        EXPECT_EQ(run.process.stderr_bytes.view(), row.line);
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "no sandbox was made";

        // Listing runs no case and so gives no report to collect, which is why json_report is off.
        // The same bad path must now bring exit status 0 and a silent stderr.
        const SuiteRun listed = golden_self::run_suite(
            {.binary = GOLDEN_LIVE_BIN, .args = {"--gtest_list_tests"}, .yarv_binary = row.value, .json_report = false});
        EXPECT_EQ(listed.process.end.exit_code(), 0) << listed.summary();
        // Google Test indents the names of tests by two spaces in its listing. The newline in the
        // searched text keeps a longer name with the same beginning from matching.
        EXPECT_NE(listed.process.stdout_bytes.view().find("  golden_list_empty\n"), std::string_view::npos);
        EXPECT_EQ(listed.process.stderr_bytes.view(), "");
    }
}

// The fork and pick-spec cases run the tool from their sandbox's repo: a
// relative YARV_BINARY and a bare name on PATH must still name the same file.
TEST(YarvBinary, RelativePathAndBareNameRunTheToolTheyName) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const fs::path tool(YARV_BIN);
    fs::create_symlink(tool, scratch.path() / "yarv-on-path");
    const char* inherited_path = std::getenv("PATH");
    // The scratch folder goes first and the inherited entries stay behind it, so the link is found
    // while the programs that the suite or tool may need from PATH remain reachable.
    const std::string path_list =
        (scratch.path()).string() + ":" + (inherited_path != nullptr ? inherited_path : "/usr/bin:/bin");
    struct Row {
        const char* label;
        golden_self::SuiteRequest request;
    };
    // Each relative value is resolved against the working_dir in its own row. With a tool at
    // /b/bin/yarv, the first row gives bin/yarv and starts the suite in /b, the second gives
    // ./yarv and starts it in /b/bin. Neither spelling would lead to the tool from a sandbox's
    // repo.
    const Row rows[] = {
        {"relative with a directory",
         {.binary = GOLDEN_LIVE_BIN,
          .yarv_binary = fs::relative(tool, tool.parent_path().parent_path()).string(),
          .working_dir = tool.parent_path().parent_path()}},
        {"relative, dot slash",
         {.binary = GOLDEN_LIVE_BIN, .yarv_binary = "./" + tool.filename().string(), .working_dir = tool.parent_path()}},
        {"bare name on PATH",
         {.binary = GOLDEN_LIVE_BIN, .yarv_binary = "yarv-on-path", .env = {{"PATH", path_list}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_TRUE(golden_self::suite_outcome_is(golden_self::run_suite(row.request), {}));
    }
}

// What each case says when its tool cannot be started.
struct StartFailure {
    const char* case_name;
    // This is only the opening of the message. The test adds the system's error and the tool path
    // behind it.
    const char* failure_text;
};

// There is one row for each of the fourteen cases, because the test expects every case to fail. A
// case added to the suite needs a row here as well, and the two fork cases share the same short
// text.
constexpr StartFailure kStartFailures[] = {
    {"fork_invalid_src_id_rejected", "fork"},
    {"fork_no_context_exits_1", "fork"},
    {"golden_clear_psyche_none", "failed to run live.sh clear-psyche testid"},
    {"golden_list_empty", "failed to run live.sh list"},
    {"golden_list_psyches_empty", "failed to run live.sh list-psyches"},
    {"golden_psyche_download_exists", "psyche-download failed"},
    {"golden_psyche_download_none", "failed to run live.sh psyche-download testid"},
    {"golden_pulse_wait_too_short", "failed to run live.sh pulse-wait 10"},
    {"golden_unknown_cmd", "failed to run yarv live foobar"},
    {"pick_spec_all_online_agents_emits_all_live", "pick-spec failed"},
    {"pick_spec_one_offline_agent_emits_auto", "pick-spec failed"},
    {"pick_spec_resolve_invalid_id_returns_error", "pick-spec --resolve failed"},
    {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency", "pick-spec failed"},
    {"pick_spec_zero_agents_emits_prompt_new", "pick-spec failed"},
};

TEST(YarvBinary, UnusableValueFailsEveryCaseWithItsOwnTextAndTheOsError) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    struct Value {
        std::string label;
        std::string path;
        std::string os_error;
        std::string start_line;  // all of stderr: one line before any case
    };
    const std::string missing = (scratch.path() / "no-such-yarv").string();
    const std::string no_tool = "golden_live: no tool to test: ";
    const std::string fails = "; every case fails to start it\n";
    // The error depends on what the system says when asked to execute the path: an empty or
    // missing path gives error 2, a directory gives error 13. The start line is worded separately
    // for each value, so two values with the same error can still be told apart.
    const Value values[] = {
        {"empty", "", "No such file or directory (os error 2)", no_tool + "YARV_BINARY is set but empty" + fails},
        {"missing file", missing, "No such file or directory (os error 2)",
         no_tool + "nothing is at \"" + missing + "\" (YARV_BINARY)" + fails},
        {"directory", scratch.path().string(), "Permission denied (os error 13)",
         no_tool + "\"" + scratch.path().string() + "\" is a directory (YARV_BINARY)" + fails},
        {"bare name on no PATH entry", "golden-self-no-such-yarv", "No such file or directory (os error 2)",
         no_tool + "no runnable \"golden-self-no-such-yarv\" on PATH (YARV_BINARY)" + fails},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.label);
        std::vector<CaseFailure> failures;
        // Each case is given two fragments, because the text between them, from the folder after
        // cd up to the tool, is left open. For the empty value, golden_list_empty must say: failed
        // to run live.sh list: No such file or directory (os error 2); tool path: """ thrown in
        // the test body. Of the three quotes there, two enclose the empty path and the third ends
        // the exception's description.
        for (const auto& start : kStartFailures) {
            // The quote ahead keeps "fork" from matching the end of another text.
            failures.push_back({start.case_name,
                                {"C++ exception with description \"" + std::string(start.failure_text) + ": " +
                                     value.os_error + "; tool path: \"" + value.path +
                                     "\"\" thrown in the test body.\nrerun: cd '",
                                 " '" + value.path + "' 'live' "}});
        }
        const SuiteRun run = run_with_tool(value.path);
        EXPECT_TRUE(golden_self::suite_outcome_is(run, failures));
        // Comparing the whole stream shows that the warning is printed once for the run, not once
        // for each of the fourteen failing cases.
        EXPECT_EQ(run.process.stderr_bytes.view(), value.start_line);
        const std::string_view out = run.process.stdout_bytes.view();
        // An empty path is shown as a pair of quotes, since the line would otherwise name nothing.
        // The line must be the very start of stdout; taking substr from position 0 is valid even
        // if the output is shorter, and then simply compares unequal.
        const std::string tool_line =
            "[   TOOL   ] " + (value.path.empty() ? std::string("\"\"") : value.path) + " (YARV_BINARY)\n";
        EXPECT_EQ(out.substr(0, tool_line.size()), tool_line) << out.substr(0, 300);
    }
}

// /bin/false exits 1 and says nothing: each case must still say what it
// expected in its own words.
TEST(YarvBinary, ToolThatAlwaysFailsFailsEveryCaseWithItsOwnMessage) {
    // Google Test prints a "Which is" line for an expression whose value differs from its source
    // text, but not for a literal. That is why run.exit_code is followed by its value and the 0
    // stands alone.
    const std::string exit_1_not_0 = "Expected equality of these values:\n  run.exit_code\n    Which is: 1\n  0\n";
    // Builds the end of a failed exit status comparison. For pulse_wait_too_short and 2 it gives
    // expected_exit_code(run, "pulse_wait_too_short"), then "Which is: 2", then "exit code
    // mismatch for pulse_wait_too_short".
    const auto mismatch = [](const char* golden, int expected) {
        return "  expected_exit_code(run, \"" + std::string(golden) + "\")\n    Which is: " + std::to_string(expected) +
               "\nexit code mismatch for " + golden;
    };
    // The two fork cases and golden_psyche_download_none are expected to complain about a marker
    // missing from stderr, the others about the exit status. Where a text ends in "got: " or
    // "stderr=" and a newline, it also pins that the tool's stderr was shown as empty.
    const std::vector<CaseFailure> failures = {
        {"fork_invalid_src_id_rejected", {"fork_invalid_src stderr should contain 'INVALID_SRC:', got: \n"}},
        {"fork_no_context_exits_1", {"fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: \n"}},
        {"golden_clear_psyche_none", {mismatch("clear_psyche_none", 0)}},
        {"golden_list_empty", {mismatch("list_empty", 0)}},
        {"golden_list_psyches_empty", {mismatch("list_psyches_empty", 0)}},
        {"golden_psyche_download_exists", {mismatch("psyche_download_exists", 0)}},
        {"golden_psyche_download_none", {"psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: \n"}},
        {"golden_pulse_wait_too_short", {mismatch("pulse_wait_too_short", 2)}},
        {"golden_unknown_cmd",
         {"Which is: 1\n  2\nunknown subcommand should exit 2 (the argument parser's usage-error exit status)"}},
        {"pick_spec_all_online_agents_emits_all_live", {exit_1_not_0 + "pick-spec should exit 0; stderr=\n"}},
        {"pick_spec_one_offline_agent_emits_auto", {exit_1_not_0 + "Google Test trace:"}},
        {"pick_spec_resolve_invalid_id_returns_error", {exit_1_not_0 + "Google Test trace:"}},
        {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency", {exit_1_not_0 + "Google Test trace:"}},
        {"pick_spec_zero_agents_emits_prompt_new", {exit_1_not_0 + "pick-spec should exit 0; stderr=\n"}},
    };
    EXPECT_TRUE(golden_self::suite_outcome_is(run_with_tool("/bin/false"), failures));
}

// ---- the tool's view ------------------------------------------------------------

// One call of the tool as the probe recorded it.
struct ProbeRecord {
    std::vector<std::string> args;
    std::string cwd;
    std::string stdin_state;
    // Kept as the raw text of the settings file; the test parses it, so a malformed file shows up
    // there as a mismatch.
    std::string settings;
    std::map<std::string, std::string> env;
};

// A record is a run of key=value entries separated by NUL bytes, which no argument or environment
// value can contain, so values with newlines survive. Arguments are collected in order, a repeated
// key of another kind keeps its last value, and an unknown key is ignored.
ProbeRecord read_probe_record(const fs::path& path) {
    ProbeRecord record;
    const std::string bytes = golden_self::read_file(path);
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        // Without a closing NUL, end is npos and the length becomes huge; substr cuts it to what
        // remains, and the next line then ends the loop. With a closing NUL, start lands exactly
        // on the size, so no empty entry is added.
        const std::string entry = bytes.substr(start, end - start);
        start = end == std::string::npos ? bytes.size() : end + 1;
        const std::size_t eq = entry.find('=');
        const std::string key = entry.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : entry.substr(eq + 1);
        if (key == "arg") {
            record.args.push_back(value);
        } else if (key == "cwd") {
            record.cwd = value;
        } else if (key == "stdin") {
            record.stdin_state = value;
        } else if (key == "settings") {
            record.settings = value;
        } else if (key == "env") {
            // Environment entries are split twice, each time at the first equals sign. From
            // env=A=b=c the outer split leaves A=b=c, and this one stores b=c under A.
            const std::size_t name_end = value.find('=');
            record.env[value.substr(0, name_end)] = name_end == std::string::npos ? "" : value.substr(name_end + 1);
        }
    }
    return record;
}

// Reads this test's own variables from the null-terminated environ array. An entry without an
// equals sign is kept with an empty value, the same rule read_probe_record follows, so the two
// maps can be compared directly.
std::map<std::string, std::string> own_environment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t eq = text.find('=');
        env[std::string(text.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(text.substr(eq + 1));
    }
    return env;
}

// The variables, other than the three a sandbox sets, that differ; empty
// when none does.
std::string environment_differences(const std::map<std::string, std::string>& suite,
                                    const std::map<std::string, std::string>& tool) {
    // Names are gathered from both sides, so a variable that the suite dropped and one that it
    // added are both found. The set also puts the lines in a fixed order.
    std::set<std::string> names;
    for (const auto& entry : suite) names.insert(entry.first);
    for (const auto& entry : tool) names.insert(entry.first);
    for (const char* name : {"HOME", "USERPROFILE", "QIV_HOME"}) names.erase(name);
    std::string differences;
    // Tells a missing variable from an empty one: the first is shown as (unset), the second as a
    // pair of quotes. A line may read: A: suite "x", tool (unset).
    const auto shown = [](const std::map<std::string, std::string>& env, const std::string& name) {
        const auto it = env.find(name);
        return it == env.end() ? std::string("(unset)") : "\"" + golden_live::escape_bytes(it->second) + "\"";
    };
    for (const auto& name : names) {
        const auto in_suite = suite.find(name);
        const auto in_tool = tool.find(name);
        const bool same = in_suite != suite.end() && in_tool != tool.end() && in_suite->second == in_tool->second;
        if (!same) differences += name + ": suite " + shown(suite, name) + ", tool " + shown(tool, name) + "\n";
    }
    return differences;
}

TEST(ToolView, SandboxVariablesWorkingDirectoryAndClosedStdin) {
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const platform::TempDir records = platform::TempDir::create("golden_self-records-");
    // A working directory of its own makes the later check on cwd mean something: it differs from
    // the test's own folder and from the sandbox.
    const platform::TempDir suite_cwd = platform::TempDir::create("golden_self-cwd-");
    const std::vector<std::pair<std::string, std::string>> extra = {
        {"TMPDIR", tmp.path().string()},
        {"GOLDEN_SELF_MARKER", "abc"},
        {"GOLDEN_SELF_PROBE_DIR", records.path().string()},
    };
    const SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                 .yarv_binary = GOLDEN_SELF_TOOL_PROBE,
                                                 .env = extra,
                                                 .working_dir = suite_cwd.path()});
    // This has to hold before the records are read, because a case that failed early might have
    // left none, and the checks below would only add noise.
    ASSERT_TRUE(golden_self::suite_outcome_is(run, {}));

    // The suite's own environment: ours, less what the runner clears, plus
    // what it was given.
    std::map<std::string, std::string> suite_env = own_environment();
    // Clearing comes before adding, as the values given to the run must win over a cleared
    // variable of the same name.
    for (const std::string_view name : golden_self::cleared_variables()) suite_env.erase(std::string(name));
    suite_env["YARV_BINARY"] = GOLDEN_SELF_TOOL_PROBE;
    for (const auto& [name, value] : extra) suite_env[name] = value;

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(records.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), kCaseNames.size()) << "one tool call per case";

    // A directory is listed in no particular order, so a record cannot be tied to a case by its
    // position. The calls are counted by subcommand instead and compared as totals at the end.
    std::map<std::string, int> calls_per_command;
    for (const auto& file : files) {
        ProbeRecord record = read_probe_record(file);
        // The subcommand is read from args[1] just below, which would be out of bounds for a
        // shorter record.
        ASSERT_GE(record.args.size(), 2u) << file;
        const std::string command = record.args[1];
        SCOPED_TRACE("yarv live " + command);
        ++calls_per_command[command];
        EXPECT_EQ(record.args[0], "live");

        // Looking a name up with [] adds it as empty when it is missing. That is harmless for
        // HOME, USERPROFILE and QIV_HOME, which environment_differences leaves out, but the marker
        // must be looked up only after that comparison, or a missing marker would be reported as
        // an empty one.
        const std::string home = record.env["HOME"];
        const fs::path home_path(home);
        EXPECT_EQ(home_path.parent_path(), tmp.path()) << "the sandbox is made under TMPDIR";
        const std::string leaf = home_path.filename().string();
        // The last six characters differ from run to run, so only the fixed prefix and the total
        // length of 18 are checked.
        EXPECT_TRUE(leaf.size() == std::string_view("golden_live-XXXXXX").size() && leaf.rfind("golden_live-", 0) == 0)
            << leaf;
        EXPECT_EQ(record.env["USERPROFILE"], home);
        EXPECT_EQ(record.env["QIV_HOME"], home + "/.qiv");

        EXPECT_EQ(environment_differences(suite_env, record.env), "") << "every other variable as the suite has it";
        EXPECT_EQ(record.env["GOLDEN_SELF_MARKER"], "abc");

        const bool in_repo = command == "fork" || command == "pick-spec";
        EXPECT_EQ(fs::path(record.cwd), in_repo ? home_path / "repo" : suite_cwd.path());
        EXPECT_EQ(record.stdin_state, "eof");

        // With exceptions off, text that is not JSON gives a discarded value, so the comparison of
        // dumps fails as an ordinary mismatch and the remaining records are still checked. The
        // dumps list object keys in sorted order, so the order of keys in the file does not
        // matter.
        const auto settings = nlohmann::json::parse(record.settings, nullptr, /*allow_exceptions=*/false);
        const nlohmann::json expected_settings = {
            {"env", {{"YARV", GOLDEN_SELF_TOOL_PROBE}, {"LIVE", std::string(GOLDEN_SELF_TOOL_PROBE) + " live"}}},
            {"hooks", nlohmann::json::object()}};
        EXPECT_EQ(settings.dump(), expected_settings.dump());
    }
    // The counts add up to fourteen, one call for each case. Five of them are pick-spec, and fork
    // and psyche-download have two each.
    const std::map<std::string, int> expected_calls = {
        {"clear-psyche", 1}, {"foobar", 1}, {"fork", 2},       {"list", 1},
        {"list-psyches", 1}, {"pick-spec", 5}, {"psyche-download", 2}, {"pulse-wait", 1},
    };
    EXPECT_EQ(calls_per_command, expected_calls);
}

// ---- nothing left behind ----------------------------------------------------------

// Both tools note the HOME they were given, to show the sandboxes were made
// in the folder that is then found empty.
TEST(TemporaryFiles, NoneLeftAfterPassingOrFailingCases) {
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const platform::TempDir records = platform::TempDir::create("golden_self-records-");
    // The variables are taken by value because two more are added before the list is moved into
    // the request.
    const auto run_in_tmp = [&](std::vector<std::pair<std::string, std::string>> env) {
        env.emplace_back("TMPDIR", tmp.path().string());
        env.emplace_back("GOLDEN_SELF_PROBE_DIR", records.path().string());
        return golden_self::run_suite(
            {.binary = GOLDEN_LIVE_BIN, .yarv_binary = GOLDEN_SELF_TOOL_PROBE, .env = std::move(env)});
    };
    // Counts the records and checks that each sandbox lay directly in tmp, then empties the
    // folder. Without that, the count after the second run would include the records of the first.
    const auto homes_noted = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(records.path())) {
            const ProbeRecord record = read_probe_record(entry.path());
            EXPECT_EQ(fs::path(record.env.at("HOME")).parent_path(), tmp.path());
            ++count;
        }
        // remove_all deletes the folder as well as its contents, so it is made again for the next
        // run's probe to write into.
        fs::remove_all(records.path());
        fs::create_directory(records.path());
        return count;
    };
    const auto left_in_tmp = [&] {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
        return left;
    };

    EXPECT_TRUE(golden_self::suite_outcome_is(run_in_tmp({}), {}));
    // An empty tmp proves nothing if the sandboxes were made elsewhere, so the homes are counted
    // and located before the folder is inspected.
    EXPECT_EQ(homes_noted(), kCaseNames.size());
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{}) << "after the passing run";

    // The probe then exits 1 with no output, as /bin/false does.
    const SuiteRun failing = run_in_tmp({{"GOLDEN_SELF_PROBE_EXIT", "1"}});
    ASSERT_TRUE(failing.reported) << failing.summary();
    EXPECT_EQ(failing.failed_names().size(), kCaseNames.size()) << failing.summary();
    EXPECT_EQ(homes_noted(), kCaseNames.size());
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{}) << "after the failing run";
}

// A tool that locks a directory in its home: the sandbox still goes. Root
// would remove it anyway, so the suite then runs without the privilege to
// pass permission checks.
TEST(TemporaryFiles, NoneLeftWhenTheToolLocksADirectoryInItsHome) {
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const platform::TempDir tools = platform::TempDir::create("golden_self-tools-");
    // The inner directory is locked before the outer one, since with mode 000 on the outer one it
    // could no longer be reached. The modes cover two obstacles: 000 prevents even listing a
    // directory, while 500 allows listing but not removing the entry sub from it.
    const auto tool = golden_self::write_fault_tool(
        tools.path(), {.real = YARV_BIN,
                       .prelude = "mkdir -p \"$HOME/locked/inner/deeper\" \"$HOME/read-only/sub\"\n"
                                  "chmod 000 \"$HOME/locked/inner\" \"$HOME/locked\"\nchmod 500 \"$HOME/read-only\""});
    // Root passes permission checks through the two dac capabilities. Taking them out of the
    // bounding set keeps the exec of the suite from granting them again, whereas the user id stays
    // root. The exec in both scripts puts the suite in the wrapper's own process, so its pid,
    // signals and exit status are those the runner sees.
    const auto suite = golden_self::write_executable(
        tools.path(), "golden_live",
        ::geteuid() == 0 ? "#!/bin/sh\nexec setpriv --bounding-set -dac_override,-dac_read_search '" GOLDEN_LIVE_BIN
                           "' \"$@\"\n"
                         : "#!/bin/sh\nexec '" GOLDEN_LIVE_BIN "' \"$@\"\n");
    const SuiteRun run = golden_self::run_suite(
        {.binary = suite, .yarv_binary = tool.string(), .env = {{"TMPDIR", tmp.path().string()}}});
    EXPECT_TRUE(golden_self::suite_outcome_is(run, {}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    // An empty folder alone would not show a failed first attempt at removal, so stderr must not
    // mention one either.
    EXPECT_EQ(run.process.stderr_bytes.view().find("cannot remove"), std::string_view::npos) << run.summary();
}

// Waits up to 500 times 10 ms, five seconds in all, and returns as soon as the process is gone. If
// it is still there the test fails, and the process is then killed so that it does not outlive the
// test run.
void expect_gone(pid_t pid) {
    // SIGKILL lands a moment after it is sent.
    for (int i = 0; i < 500 && golden_self::process_running(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(golden_self::process_running(pid)) << "pid " << pid << " outlived the suite";
    if (golden_self::process_running(pid)) ::kill(pid, SIGKILL);
}

// A stop signal while a tool runs (Ctrl-C, SIGTERM, a closed terminal,
// SIGQUIT): the tool's group dies, its sandbox goes, and the suite says it
// was stopped with 128 + the signal, as a shell would report it.
struct StopRow {
    int signal_number;
    // Holds 128 plus the signal's number, written out: SIGINT is 2 and gives 130, SIGTERM is 15
    // and gives 143.
    int exit_status;
    const char* name;
};

class StopSignal : public testing::TestWithParam<StopRow> {};

TEST_P(StopSignal, KillsTheToolRemovesItsSandboxAndFails) {
    const StopRow row = GetParam();
    // The sleeping tool holds the suite inside its first case, so the signal arrives while a tool
    // is running. wait gives the process ids of the suite, the tool and the tool's background
    // process, or nothing if the tool did not start.
    golden_self::SleepingRun sleeping({.binary = GOLDEN_LIVE_BIN}, YARV_BIN);
    const auto pids = sleeping.wait();
    ASSERT_TRUE(pids) << "the tool never ran\n" << sleeping.result().summary();
    // kill gives special meaning to 0, the caller's own process group, and to -1, every process it
    // may signal; 1 is the init process. A badly read id must not get as far as the call.
    ASSERT_GT(pids->suite, 1);
    ASSERT_EQ(::kill(pids->suite, row.signal_number), 0);
    const SuiteRun run = sleeping.result();

    // The suite must exit by itself with the status rather than be killed by the signal; a shell
    // would show the same number for both, but here they can be told apart.
    EXPECT_EQ(run.process.end.signal, std::nullopt) << run.summary();
    EXPECT_FALSE(run.process.timed_out) << run.summary();
    EXPECT_EQ(run.process.end.exit_code(), row.exit_status) << run.summary();
    EXPECT_NE(run.process.stderr_bytes.view().find(std::string("golden_live: stopped by ") + row.name),
              std::string_view::npos)
        << run.summary();
    // The report still comes: the case that ran says why it stopped.
    ASSERT_TRUE(run.reported) << run.summary();
    const auto* stopped = run.find("golden_clear_psyche_none");
    ASSERT_NE(stopped, nullptr) << run.summary();
    EXPECT_FALSE(stopped->passed);
    EXPECT_NE(stopped->failures.find(std::string("stopped by ") + row.name), std::string::npos)
        << run.summary();
    // The cases after it fail unrun; none is skipped, which a report could
    // count as anything but a failure.
    ASSERT_EQ(run.cases.size(), kCaseNames.size()) << run.summary();
    // find returns a pointer into run.cases, so subtracting the start of the vector gives the
    // case's index. If the stopped case is at index 2, the loop starts at 3. This relies on run
    // staying alive and its cases not being changed.
    const std::size_t after = static_cast<std::size_t>(stopped - run.cases.data()) + 1;
    // Were the stopped case the last one, the loop would have nothing to check and would pass
    // without showing anything.
    ASSERT_LT(after, run.cases.size());
    for (std::size_t i = after; i < run.cases.size(); ++i) {
        SCOPED_TRACE(run.cases[i].name);
        EXPECT_FALSE(run.cases[i].passed);
        EXPECT_NE(run.cases[i].failures.find("not run: the suite was stopped by " + std::string(row.name)),
                  std::string::npos)
            << run.summary();
    }
    EXPECT_EQ(run.process.stdout_bytes.view().find("SKIPPED"), std::string_view::npos) << run.summary();
    EXPECT_EQ(sleeping.left_in_tmp(), std::vector<std::string>{}) << "no sandbox left behind";
    expect_gone(pids->tool);
    expect_gone(pids->background);
}

INSTANTIATE_TEST_SUITE_P(Suite, StopSignal,
                         testing::Values(StopRow{SIGINT, 130, "SIGINT"}, StopRow{SIGTERM, 143, "SIGTERM"},
                                         StopRow{SIGHUP, 129, "SIGHUP"}, StopRow{SIGQUIT, 131, "SIGQUIT"}),
                         [](const testing::TestParamInfo<StopRow>& param) {
                             std::string name = param.param.name;
                             // The lowercase name becomes the last part of the test's name, as in
                             // Suite/StopSignal.KillsTheToolRemovesItsSandboxAndFails/sigint. The
                             // character is taken as unsigned because tolower is undefined for
                             // negative values other than EOF.
                             std::transform(name.begin(), name.end(), name.begin(),
                                            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                             return name;
                         });

// After the first stop signal the handler gives way: a second one, of any
// of the kinds, ends the suite as it would end any program. The two are
// sent back to back; should the suite have ended between them after all, the
// attempt says nothing either way and is made again.
TEST(StopSignalTwice, TheSecondEndsTheSuiteTheOrdinaryWay) {
    int ended_by_signal = 0;
    // The loop ends with the first attempt that a signal ended, so the counter can only be 0 or 1
    // and the final check asks whether any of the three attempts succeeded.
    for (int attempt = 0; attempt < 3 && ended_by_signal == 0; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        // Unlike in the test above, the results of the two kill calls are not checked, because the
        // suite may be gone by the time the second is sent.
        golden_self::SleepingRun sleeping({.binary = GOLDEN_LIVE_BIN}, YARV_BIN);
        const auto pids = sleeping.wait();
        ASSERT_TRUE(pids) << "the tool never ran\n" << sleeping.result().summary();
        ::kill(pids->suite, SIGTERM);
        ::kill(pids->suite, SIGINT);
        const SuiteRun run = sleeping.result();
        EXPECT_FALSE(run.process.timed_out) << run.summary();
        if (run.process.end.signal) {
            ++ended_by_signal;
            // Either signal is accepted, since two sent so close together may both be pending and
            // need not be handled in the order they were sent.
            EXPECT_TRUE(*run.process.end.signal == SIGTERM || *run.process.end.signal == SIGINT) << run.summary();
        } else {
            // Both were taken by the handler: it did not give way.
            EXPECT_TRUE(run.process.end.exit_code() == 130 || run.process.end.exit_code() == 143) << run.summary();
        }
        // The first one killed the tool's group before the second ended the suite.
        expect_gone(pids->tool);
        expect_gone(pids->background);
    }
    EXPECT_EQ(ended_by_signal, 1) << "a second stop signal never ended the suite by its default action";
}

// A daemon that the tool starts in a session of its own, and that would
// make the sandbox again a second later, is ended with the run: the tool's
// later calls (pick-spec runs after list) find it gone, and reaped.
TEST(TemporaryFiles, NoneLeftWhenTheToolLeavesADaemon) {
    if (!GOLDEN_SELF_FINDS_LEFTOVERS) GTEST_SKIP() << "this platform's runner cannot find a tool's daemons";
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const platform::TempDir tools = platform::TempDir::create("golden_self-tools-");
    // The daemon writes its process id here. The file serves three ends: it tells the list call
    // that the daemon is up, tells pick-spec what to look for, and tells the test which process to
    // check.
    const fs::path note = tools.path() / "daemon";
    const fs::path seen_alive = tools.path() / "seen-alive";
    // The daemon receives the note's path as $0 and writes its id to a side file first; the rename
    // means a reader finds either no note or a complete one. Its streams are redirected so that it
    // does not hold the tool's output open. In pick-spec, kill -0 sends nothing and only asks
    // whether the id exists, which is also true of a dead process not yet reaped, so even that
    // would create seen-alive.
    const auto tool = golden_self::write_fault_tool(
        tools.path(),
        {.real = YARV_BIN,
         .faults = {{"list", "  setsid sh -c 'echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; sleep 1; mkdir -p "
                             "\"$HOME/recreated\"; sleep 600' '" + note.string() + "' >/dev/null 2>&1 </dev/null &\n"
                             "  while [ ! -s '" + note.string() + "' ]; do :; done"},
                    {"pick-spec", "  if kill -0 \"$(cat '" + note.string() + "')\"; then\n"
                                  "    echo \"$2\" >> '" + seen_alive.string() + "'\n  fi"}}});
    const SuiteRun run = golden_self::run_suite(
        {.binary = GOLDEN_LIVE_BIN, .yarv_binary = tool.string(), .env = {{"TMPDIR", tmp.path().string()}}});
    EXPECT_TRUE(golden_self::suite_outcome_is(run, {})) << "the verdict is the tool's alone";
    // Stays 0 if the note is empty, and the next check then stops the test before a kill with id 0
    // could hit the test's own process group.
    pid_t daemon = 0;
    std::istringstream(golden_self::read_file(note)) >> daemon;
    ASSERT_GT(daemon, 0);
    EXPECT_FALSE(fs::exists(seen_alive)) << "the daemon outlived its case";
    EXPECT_FALSE(golden_self::process_running(daemon));
    if (golden_self::process_running(daemon)) ::kill(daemon, SIGKILL);
    // Past the daemon's second, nothing came back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The daemon sleeps for one second before its mkdir -p, which would bring back the whole path
    // of the home. The wait of 1.5 seconds is therefore long enough to see whether it was still at
    // work.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// Run from a terminal, as a maintainer does, the suite still gives its tool
// none: a tool that reads /dev/tty fails at once instead of being stopped
// (SIGTTIN) while the suite waits for it for ever.
TEST(ToolView, NoTerminalEvenWhenTheSuiteRunsInOne) {
    const platform::TempDir tools = platform::TempDir::create("golden_self-tools-");
    const fs::path note = tools.path() / "tty";
    // Field 7 of stat is the controlling terminal, 0 for none.
    const auto tool = golden_self::write_fault_tool(
        tools.path(),
        {.real = YARV_BIN,
         .faults = {{"list", "  echo \"$(cut -d' ' -f7 /proc/$$/stat) $(cut -d' ' -f7 /proc/$PPID/stat)\" > '" +
                                 note.string() + "'\n  read answer </dev/tty"}}});
    // script(1) gives the suite a terminal of its own, as an interactive
    // shell would.
    const auto suite = golden_self::write_executable(
        tools.path(), "golden_live",
        "#!/bin/sh\ncommand=\"'" GOLDEN_LIVE_BIN "'\"\nfor arg in \"$@\"; do command=\"$command '$arg'\"; done\n"
        "exec script -qec \"$command\" /dev/null\n");
    // The limit turns a suite that waits on a stopped tool into a failure after a minute.
    const SuiteRun run = golden_self::run_suite({.binary = suite,
                                                 .yarv_binary = tool.string(),
                                                 .time_limit = std::chrono::seconds(60)});
    EXPECT_TRUE(golden_self::suite_outcome_is(run, {}));
    // With an empty note both numbers stay at -1, and the check on the tool fails instead of
    // passing by accident. A good note looks like "0 34816": no terminal for the tool, some device
    // number for the suite.
    long tool_tty = -1;
    long suite_tty = -1;
    std::istringstream(golden_self::read_file(note)) >> tool_tty >> suite_tty;
    EXPECT_NE(suite_tty, 0) << "script gave the suite no terminal: the test shows nothing";
    EXPECT_EQ(tool_tty, 0) << "the tool has a controlling terminal";
}

// ---- side by side -------------------------------------------------------------------

TEST(Concurrency, RunsSideBySideAllPass) {
    // The futures are collected before any is waited for, so the four full runs and the fourteen
    // single-case runs overlap. std::launch::async matters here: without it a call may be put off
    // until get, and the runs would follow one another.
    std::vector<std::future<SuiteRun>> whole;
    for (int i = 0; i < 4; ++i) {
        whole.push_back(std::async(std::launch::async, [] { return run_with_tool(YARV_BIN); }));
    }
    std::vector<std::future<SuiteRun>> single;
    for (const std::string_view name : kCaseNames) {
        // The name is captured by value because the loop variable is gone before the thread may
        // read it. Only the view is copied; the text it points to belongs to kCaseNames, which
        // outlasts the threads.
        single.push_back(std::async(std::launch::async, [name] {
            return golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                           .args = {"--gtest_filter=live." + std::string(name)},
                                           .yarv_binary = YARV_BIN});
        }));
    }
    for (auto& run : whole) EXPECT_TRUE(golden_self::suite_outcome_is(run.get(), {}));
    // The single runs were added in the order of kCaseNames, so index i pairs each with its own
    // case. That case must be the only one to have passed, which would also reveal a filter that
    // matched too much.
    for (std::size_t i = 0; i < single.size(); ++i) {
        EXPECT_TRUE(golden_self::only_these_passed(single[i].get(), {std::string(kCaseNames[i])}));
    }
}

}  // namespace
