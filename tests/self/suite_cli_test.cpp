// The suite's command line as a user or CTest meets it: listing, selecting
// cases, help, and refusing what it does not know.

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <platform/child_process.hpp>
#include <platform/temp_dir.hpp>

#include "sleeping_run.hpp"
#include "suite_runner.hpp"

namespace fs = std::filesystem;
using golden_self::kCaseNames;
using golden_self::SuiteRun;

namespace {

// Runs the suite against YARV_BIN, the working tool, so a bad exit status here comes from the
// command line under test. Tests that read `run.reported`, including those that expect it to be
// false, leave `json_report` on; listing passes false.
SuiteRun run_args(std::vector<std::string> args, bool json_report = true) {
    return golden_self::run_suite(
        {.binary = GOLDEN_LIVE_BIN, .args = std::move(args), .yarv_binary = YARV_BIN, .json_report = json_report});
}

TEST(SuiteCli, ListsTheFourteenCasesInRegistryOrder) {
    const SuiteRun run = run_args({"--gtest_list_tests"}, false);
    EXPECT_EQ(run.process.end.exit_code(), 0);
    // GoogleTest's listing format: the suite name with a dot, then one case per line, indented by
    // two blanks.
    std::string expected = "live.\n";
    for (const std::string_view name : kCaseNames) expected += "  " + std::string(name) + "\n";
    // The whole of stdout is compared, so a renamed, added or reordered case fails here, and so
    // does any extra line, such as the one that names the tool.
    EXPECT_EQ(run.process.stdout_bytes, expected);
}

TEST(SuiteCli, FilterRunsOneCaseAlone) {
    // The filter takes the full name with `live.` in front, while `only_these_passed` is given the
    // bare case name.
    EXPECT_TRUE(golden_self::only_these_passed(run_args({"--gtest_filter=live.golden_unknown_cmd"}),
                                               {"golden_unknown_cmd"}));
}

TEST(SuiteCli, BareWordSelectsTheCasesWhoseNameHoldsIt) {
    std::vector<std::string> pick_spec_cases;
    for (const std::string_view name : kCaseNames) {
        // The word may stand anywhere in the name, not just at its start, which is the rule the
        // suite's own selection is held to below.
        if (name.find("pick_spec") != std::string_view::npos) pick_spec_cases.emplace_back(name);
    }
    // The expected list is derived from the same table as the cases, so its size is pinned: if a
    // rename left no name with the word in it, the comparison below would otherwise be made
    // against an empty list.
    ASSERT_EQ(pick_spec_cases.size(), 5u);
    EXPECT_TRUE(golden_self::only_these_passed(run_args({"pick_spec"}), pick_spec_cases));
}

TEST(SuiteCli, TheNameAsTheSuitePrintsItSelectsThatCase) {
    EXPECT_TRUE(golden_self::only_these_passed(run_args({"live.golden_list_empty"}), {"golden_list_empty"}));
}

// One command line or environment the suite must turn down. In the table, `usage` is true for a
// flag that is unknown or holds a malformed value, and false for a word or filter that matches
// nothing, a run of zero repeats, a file that cannot be used and every setting that comes from the
// environment.
struct RefusedRun {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string phrase;  // in the one line on stderr
    bool usage;          // the usage follows that line
};

// GoogleTest finds this by argument-dependent lookup and prints the phrase for a failed row;
// without it the parameter would be shown as raw bytes.
void PrintTo(const RefusedRun& c, std::ostream* os) { *os << c.phrase; }

class Refused : public testing::TestWithParam<RefusedRun> {};

// Left to GoogleTest, each of these would run zero cases and pass, print its
// help and exit 0, or end with exit 1 or an abort, some after every case ran.
TEST_P(Refused, WithOneLineAnd101BeforeAnyCaseRuns) {
    const RefusedRun& c = GetParam();
    // The tool is a working one, so a 101 here cannot be put down to cases that failed against a
    // broken tool.
    const SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                 .args = c.args,
                                                 .yarv_binary = YARV_BIN,
                                                 .env = c.env,
                                                 .json_report = false});
    EXPECT_EQ(run.process.end.exit_code(), 101) << run.summary();
    // A run with failed cases ends in 101 as well, so the status alone does not prove a refusal;
    // the empty stdout shows that nothing was started.
    EXPECT_EQ(run.process.stdout_bytes.view(), "") << "no help, no case, no summary";
    const std::string err(run.process.stderr_bytes.view());
    // With no newline in `err`, `find` gives npos and `substr` takes the whole text as the first
    // line.
    const std::string first_line = err.substr(0, err.find('\n'));
    // `rfind` with position 0 looks at the start only: it gives 0 for a prefix and npos otherwise,
    // without searching the rest of the text.
    EXPECT_EQ(first_line.rfind("golden_live: ", 0), 0u) << err;
    EXPECT_NE(first_line.find(c.phrase), std::string::npos) << err;
    // The 1 steps over the newline. A text of 20 characters without a newline would give 21,
    // beyond its end, where `substr` throws; `min` brings that back to 20 and `rest` is empty.
    const std::string rest = err.substr(std::min(err.size(), first_line.size() + 1));
    if (c.usage) {
        EXPECT_EQ(rest.rfind("usage: golden_live", 0), 0u) << err;
    } else {
        // Without the usage nothing may follow the first line, which holds the refusal to exactly
        // one line.
        EXPECT_EQ(rest, "") << err;
    }
}

// Some rows work in pairs. `list_empty` beside `pick_specc` shows that one bad word refuses the
// run though the other matches. The nearest-name phrase stops at `live.pick_spec_`, so any case
// that starts so will do. `--gtest_list_tests=false` is not a listing, so zero repeats are still
// refused. Index 2 of 2 shards is out of range, as indexes run from 0 to 1. Test names come from
// the row's position, so a row put in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    SuiteCli, Refused,
    testing::Values(
        RefusedRun{{"--gtest_bogus"}, {}, "--gtest_bogus", true},
        RefusedRun{{"--frobnicate"}, {}, "--frobnicate", true},
        RefusedRun{{"--gtest_filtr=x"}, {}, "unknown GoogleTest flag: --gtest_filtr=x", true},
        RefusedRun{{"--gtest_repeat=many"}, {}, "--gtest_repeat=many", true},
        RefusedRun{{"pick_sepc"}, {}, "no case matches 'pick_sepc'", false},
        RefusedRun{{"list_empty", "pick_specc"}, {}, "no case matches 'pick_specc' (nearest: live.pick_spec_", false},
        RefusedRun{{"--gtest_filter=live.nothing"}, {}, "no case matches --gtest_filter=live.nothing", false},
        RefusedRun{{}, {{"GTEST_FILTER", "nothing"}}, "no case matches GTEST_FILTER=nothing", false},
        RefusedRun{{"--gtest_list_tests", "--gtest_filter=nothing"}, {}, "no case matches", false},
        RefusedRun{{"--gtest_repeat=0"}, {}, "no case runs: --gtest_repeat=0", false},
        RefusedRun{{}, {{"GTEST_REPEAT", "0"}}, "no case runs: GTEST_REPEAT=0", false},
        RefusedRun{{"--gtest_list_tests=false", "--gtest_repeat=0"}, {}, "no case runs: --gtest_repeat=0", false},
        RefusedRun{{"--gtest_random_seed=x"}, {}, "(a 32-bit integer is needed): --gtest_random_seed=x", true},
        RefusedRun{{}, {{"GOLDEN_LIVE_TIMEOUT", "1000000000"}}, "from 1 to 999999999, got '1000000000'", false},
        RefusedRun{{"--gtest_flagfile=/nonexistent/flags"}, {}, "cannot read the flag file", false},
        RefusedRun{{"--gtest_output=json:/proc/nonexistent/report.json"}, {}, "cannot write the report", false},
        RefusedRun{{}, {{"GTEST_OUTPUT", "xml:/proc/nonexistent/"}}, "GTEST_OUTPUT=xml:/proc/nonexistent/", false},
        RefusedRun{{}, {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "2"}}, "GTEST_SHARD_INDEX=2", false},
        RefusedRun{{}, {{"GTEST_SHARD_INDEX", "0"}}, "GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX", false},
        RefusedRun{{}, {{"GOLDEN_LIVE_TIMEOUT", "2s"}}, "GOLDEN_LIVE_TIMEOUT must be", false},
        RefusedRun{{}, {{"GOLDEN_LIVE_BLESS", "yes"}}, "GOLDEN_LIVE_BLESS must be", false},
        RefusedRun{{}, {{"GOLDEN_LIVE_KEEP", "true"}}, "GOLDEN_LIVE_KEEP must be", false}),
    [](const testing::TestParamInfo<RefusedRun>& param) { return "run_" + std::to_string(param.index); });

// GoogleTest gives case i to shard i modulo the number of shards, so 14 cases fill shards 0 to 13
// of 20, and shard 17 gets none.
TEST(SuiteCli, AShardLeftWithoutCasesPasses) {
    // 20 shards for 14 cases: a CI that shards every binary alike gets
    // empty shards, which are not a typo.
    const SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                 .yarv_binary = YARV_BIN,
                                                 .env = {{"GTEST_TOTAL_SHARDS", "20"}, {"GTEST_SHARD_INDEX", "17"}}});
    EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
    // The report must still be written: it tells a shard that ran and had nothing to do from a
    // suite that stopped before it got that far.
    EXPECT_TRUE(run.reported);
    EXPECT_EQ(run.names(), std::vector<std::string>{}) << run.summary();
}

// Both variables are refused when cases are to run, as the rows of Refused show. Listing runs no
// case, so neither value may get in its way, and a build that lists the cases does not depend on
// the caller's environment.
TEST(SuiteCli, ListingIsNotStoppedByTheVariablesThatSteerARun) {
    const SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                 .args = {"--gtest_list_tests"},
                                                 .yarv_binary = YARV_BIN,
                                                 .env = {{"GOLDEN_LIVE_TIMEOUT", "2s"}, {"GTEST_REPEAT", "0"}},
                                                 .json_report = false});
    EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
    EXPECT_NE(run.process.stdout_bytes.view().find("  golden_list_empty\n"), std::string::npos);
}

TEST(SuiteCli, HelpExitsZeroWithoutRunningCasesAndEndsWithWhatTheSuiteReads) {
    for (const std::string spelling : {"--help", "-h"}) {
        SCOPED_TRACE(spelling);
        // The JSON report is asked for on purpose: its absence is then evidence that no case ran,
        // not a result of never having requested it.
        const SuiteRun run = run_args({spelling});
        EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
        EXPECT_FALSE(run.reported) << run.summary();
        const std::string_view out = run.process.stdout_bytes.view();
        const auto own_part = out.find("usage: golden_live");
        // An assertion that ends the test, because `substr(own_part)` below throws when the
        // position is npos.
        ASSERT_NE(own_part, std::string_view::npos) << out;
        EXPECT_NE(out.find("--gtest_filter="), std::string_view::npos) << "GoogleTest's flags come first";
        EXPECT_LT(out.find("--gtest_filter="), own_part);
        // The marker counts only at the start of a line, that is, at the start of the output or
        // after a newline. The help text may mention it within a line.
        EXPECT_FALSE(out.starts_with("[   TOOL   ]") || out.find("\n[   TOOL   ]") != std::string_view::npos)
            << "help runs no tool\n" << out;
        // The phrases are looked for from the suite's own usage onwards, so that a match in
        // GoogleTest's part of the help does not count.
        std::string_view tail = out.substr(own_part);
        // The statuses are written with the blanks around them: a bare `0` would also be found
        // inside `101` or `130`, and the check would pass with the line for status 0 gone.
        for (const std::string_view phrase : {std::string_view("YARV_BINARY"), std::string_view(YARV_BIN),
                                              std::string_view("GOLDEN_LIVE_BLESS=1"), std::string_view("GOLDEN_LIVE_KEEP=1"),
                                              std::string_view("GOLDEN_LIVE_TIMEOUT="), std::string_view("WORD"),
                                              std::string_view("  0 "), std::string_view("  101 "),
                                              std::string_view("129, 130, 131, 143"), std::string_view("  141 "),
                                              std::string_view("Refused with one line and 101")}) {
            EXPECT_NE(tail.find(phrase), std::string_view::npos) << phrase << "\n" << tail;
        }
    }
}

// ---- which tool was judged ------------------------------------------------------

// A green run says which yarv it judged, before the first case and in the
// XML and JSON reports: a job that never set YARV_BINARY tests the yarv
// built with the suite, and must not pass for a test of the maintainer's.
TEST(SuiteCli, NamesTheToolItJudgesBeforeTheFirstCaseAndInBothReports) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-cli-");
    // The links give YARV_BIN two more names. The rows expect the name of the link itself, so a
    // suite that printed the resolved target would fail them.
    fs::create_symlink(YARV_BIN, scratch.path() / "yarv-on-path");
    fs::create_directory(scratch.path() / "with blank");
    fs::create_symlink(YARV_BIN, scratch.path() / "with blank" / "yarv");
    // The scratch folder comes first, and the system folders stay on the list for programs that
    // are looked up by name. The link's name is unusual, so the bare-name row is found in the
    // scratch folder.
    const std::string path_list = scratch.path().string() + ":/usr/bin:/bin";
    // `value` is what YARV_BINARY is set to, with nullopt for a variable that is not set; `path`
    // and `source` are the two parts the suite must print and write to its reports.
    struct Row {
        const char* label;
        std::optional<std::string> value;
        std::string path;
        std::string source;
    };
    const Row rows[] = {
        {"unset", std::nullopt, YARV_BIN, "the yarv built with the suite"},
        {"a path", std::string(YARV_BIN), YARV_BIN, "YARV_BINARY"},
        {"a path with a blank", (scratch.path() / "with blank" / "yarv").string(),
         (scratch.path() / "with blank" / "yarv").string(), "YARV_BINARY"},
        {"a bare name", std::string("yarv-on-path"), (scratch.path() / "yarv-on-path").string(),
         "YARV_BINARY=yarv-on-path, found on PATH"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        for (const std::string format : {"xml", "json"}) {
            SCOPED_TRACE(format);
            // The rows reuse these two file names. A report left from an earlier row cannot pass
            // for a new one, because no two rows have the same path and source.
            const fs::path report = scratch.path() / ("report." + format);
            // The runner's own JSON report is off because the test names the report itself, once
            // in each format.
            const SuiteRun run = golden_self::run_suite(
                {.binary = GOLDEN_LIVE_BIN,
                 .args = {"--gtest_output=" + format + ":" + report.string(), "golden_unknown_cmd"},
                 .yarv_binary = row.value,
                 .env = {{"PATH", path_list}},
                 .json_report = false});
            EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
            const std::string_view out = run.process.stdout_bytes.view();
            const std::string line = "[   TOOL   ] " + row.path + " (" + row.source + ")\n";
            // `substr` stops at the end of a shorter output, so a missing line shows as a plain
            // mismatch. The comparison also pins the line to the very first bytes of stdout.
            EXPECT_EQ(out.substr(0, line.size()), line) << out;
            EXPECT_LT(out.find(line), out.find("[ RUN      ]")) << out;
            // The search starts at 1 to step over the marker at position 0; any further hit means
            // that the tool was named twice.
            EXPECT_EQ(out.find("[   TOOL   ]", 1), std::string_view::npos) << "once\n" << out;
            EXPECT_EQ(run.process.stderr_bytes.view(), "") << "a tool that is there needs no note";
            std::string text;
            // A report that was not written ends the test with the run's summary in place of a
            // bare exception.
            ASSERT_NO_THROW(text = golden_self::read_file(report)) << run.summary();
            if (format == "json") {
                const auto doc = nlohmann::json::parse(text);
                // The default `""` turns a missing key into a failed comparison, where `at` would
                // throw and hide the text of the report.
                EXPECT_EQ(doc.value("tool", ""), row.path) << text;
                EXPECT_EQ(doc.value("tool_source", ""), row.source) << text;
            } else {
                const auto start = text.find("<testsuites ");
                ASSERT_NE(start, std::string::npos) << text;
                // Cut down to the opening tag of the root element, so that the attributes must
                // stand there and not on some suite or case further down.
                const std::string element = text.substr(start, text.find('>', start) - start);
                // The leading blank makes the match start at the attribute's name; a longer name
                // that merely ends in `tool` does not count.
                EXPECT_NE(element.find(" tool=\"" + row.path + "\""), std::string::npos) << element;
                EXPECT_NE(element.find(" tool_source=\"" + row.source + "\""), std::string::npos) << element;
            }
        }
    }
}

// Under --gtest_repeat the tool is named once, before the first iteration.
TEST(SuiteCli, NamesTheToolOnceForARepeatedRun) {
    // Three iterations of one quick case are enough to show a line that is printed per iteration.
    const SuiteRun run = run_args({"--gtest_repeat=3", "golden_unknown_cmd"}, false);
    EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
    const std::string_view out = run.process.stdout_bytes.view();
    // The macros join into one literal. The source is YARV_BINARY because `run_args` hands the
    // tool over explicitly, even though it is the same binary as the default.
    const std::string line = "[   TOOL   ] " YARV_BIN " (YARV_BINARY)\n";
    EXPECT_EQ(out.substr(0, line.size()), line) << out;
    EXPECT_EQ(out.find("[   TOOL   ]", 1), std::string_view::npos) << out;
}

// ---- every command line ends in 0, 101, 130 or 143 ---------------------------

std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    // The order of a directory iterator is unspecified, which does no harm here because callers
    // compare the result with an empty list. Only the top level is read, and that is enough to see
    // a sandbox left behind. A folder that does not exist throws.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// A row that is not refused must select golden_list_empty and nothing else, by its own filter or
// by the one in the piped flag file, because the test compares the names that ran with that single
// case. `name` becomes part of the GoogleTest name, so it must be unique and hold only letters,
// digits and underscores.
struct StatusRow {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool refused;               // 101 with one line before any case, whatever the tool
    bool piped_flags = false;   // run through bash with a flag file from process substitution
};

void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }

class EveryCommandLine : public testing::TestWithParam<StatusRow> {};

// Each of these ended in an abort, a trap, exit 1 or a run of nothing, some
// with a correct tool and some with the sandbox left behind.
TEST_P(EveryCommandLine, EndsIn0Or101AndLeavesNoSandboxWithACorrectAndAFailingTool) {
    const StatusRow& row = GetParam();
    const platform::TempDir scratch = platform::TempDir::create("golden_self-cli-");
    // Never created by the test. The two links below point into it, so writing through them cannot
    // work, and its existence at the end would mean that the suite made it while probing.
    const fs::path gone = scratch.path() / "gone";
    fs::create_symlink(gone / "report.xml", scratch.path() / "report-link");
    fs::create_symlink(gone / "status", scratch.path() / "status-link");
    // Fills the scratch folder into a row, since the table is built before the folder exists. With
    // a folder `/t`, `xml:<scratch>/report-link` becomes `xml:/t/report-link`. Each search starts
    // again at the front, so the loop ends only because the folder's own path does not contain the
    // key.
    const auto expand = [&](std::string text) {
        const std::string key = "<scratch>";
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), scratch.path().string());
        }
        return text;
    };
    fs::path binary = GOLDEN_LIVE_BIN;
    if (row.piped_flags) {
        // Process substitution needs bash, not plain sh. The flag file is then a pipe, which can
        // be read just once: if the suite read it to check it and GoogleTest read it again, the
        // filter would be lost and more than golden_list_empty would run. `exec` puts the suite in
        // the shell's place, so the status seen is the suite's own.
        binary = golden_self::write_executable(
            scratch.path(), "suite-with-piped-flags",
            "#!/bin/bash\nexec '" GOLDEN_LIVE_BIN
            "' --gtest_flagfile=<(printf '%s\\n' --gtest_filter=live.golden_list_empty --gtest_shuffle) \"$@\"\n");
    }
    // /bin/false fails every call without a word. A refusal must look the same with both tools,
    // while a real run must tell them apart.
    for (const std::string& tool : {std::string(YARV_BIN), std::string("/bin/false")}) {
        SCOPED_TRACE(tool);
        // A fresh TMPDIR for each tool, so that a sandbox left by the first run is not charged to
        // the second.
        const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
        golden_self::SuiteRequest request{.binary = binary, .yarv_binary = tool};
        for (const auto& arg : row.args) request.args.push_back(expand(arg));
        for (const auto& [name, value] : row.env) request.env.emplace_back(name, expand(value));
        request.env.emplace_back("TMPDIR", tmp.path().string());
        const SuiteRun run = golden_self::run_suite(request);

        // An abort or a trap ends the process by a signal; it is checked first because such an end
        // is not a status the suite chose.
        EXPECT_EQ(run.process.end.signal, std::nullopt) << run.summary();
        // 130 and 143 are 128 plus SIGINT (2) and SIGTERM (15), the statuses of a suite that was
        // stopped. Nothing sends a signal here, so the checks below narrow this to 0 or 101.
        const std::set<int> allowed = {0, 101, 130, 143};
        EXPECT_EQ(allowed.count(run.process.end.exit_code()), 1u) << run.summary();
        if (row.refused) {
            EXPECT_EQ(run.process.end.exit_code(), 101) << run.summary();
            EXPECT_FALSE(run.reported) << "no case ran\n" << run.summary();
            const std::string_view err = run.process.stderr_bytes.view();
            EXPECT_EQ(err.rfind("golden_live: ", 0), 0u) << run.summary();
        } else {
            // The failing tool has to give 101 here, which shows that the case really ran the tool
            // and was not passed over.
            EXPECT_EQ(run.process.end.exit_code(), tool == YARV_BIN ? 0 : 101) << run.summary();
            EXPECT_EQ(run.names(), std::vector<std::string>{"golden_list_empty"}) << run.summary();
        }
        EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{}) << "no sandbox left";
    }
    // Checked after both runs, since either could have created the folder.
    EXPECT_FALSE(fs::exists(gone)) << "no probe made the missing directory";
}

// Most refused settings appear as a flag and as a variable, or with `--help` and with listing,
// because each of these takes a different way through the start of the suite. The premature-exit
// file in an existing folder is the counterpart that must be accepted; it carries a filter because
// an accepted row may run only golden_list_empty. The last two rows get their filter from the
// pipe, the second one on the command line too.
INSTANTIATE_TEST_SUITE_P(
    SuiteCli, EveryCommandLine,
    testing::Values(
        StatusRow{"throw_on_failure_flag", {"--gtest_throw_on_failure"}, {}, true},
        StatusRow{"throw_on_failure_variable", {}, {{"GTEST_THROW_ON_FAILURE", "1"}}, true},
        StatusRow{"break_on_failure_flag", {"--gtest_break_on_failure"}, {}, true},
        StatusRow{"break_on_failure_variable", {}, {{"GTEST_BREAK_ON_FAILURE", "1"}}, true},
        StatusRow{"catch_exceptions_off", {}, {{"GTEST_CATCH_EXCEPTIONS", "0"}}, true},
        StatusRow{"stream_result_to_flag", {"--gtest_stream_result_to=127.0.0.1:9"}, {}, true},
        StatusRow{"stream_result_to_variable", {}, {{"GTEST_STREAM_RESULT_TO", "127.0.0.1:9"}}, true},
        StatusRow{"stream_result_to_with_help", {"--help"}, {{"GTEST_STREAM_RESULT_TO", "127.0.0.1:9"}}, true},
        StatusRow{"stream_result_to_listing", {"--gtest_list_tests", "--gtest_stream_result_to=127.0.0.1:9"}, {}, true},
        StatusRow{"report_through_a_dangling_link", {"--gtest_output=xml:<scratch>/report-link"}, {}, true},
        StatusRow{"status_file_through_a_dangling_link", {}, {{"GTEST_SHARD_STATUS_FILE", "<scratch>/status-link"}}, true},
        StatusRow{"status_file_empty", {}, {{"GTEST_SHARD_STATUS_FILE", ""}}, true},
        // GoogleTest wrote to a file it could not open: SIGSEGV before any case, listing too.
        StatusRow{"premature_exit_file_in_a_missing_folder", {}, {{"TEST_PREMATURE_EXIT_FILE", "<scratch>/gone/premature"}}, true},
        StatusRow{"premature_exit_file_in_a_missing_folder_listing", {"--gtest_list_tests"},
                  {{"TEST_PREMATURE_EXIT_FILE", "<scratch>/gone/premature"}}, true},
        StatusRow{"premature_exit_file_through_a_dangling_link", {}, {{"TEST_PREMATURE_EXIT_FILE", "<scratch>/status-link"}}, true},
        StatusRow{"premature_exit_file_in_a_folder_that_is_there", {"--gtest_filter=live.golden_list_empty"},
                  {{"TEST_PREMATURE_EXIT_FILE", "<scratch>/premature"}}, false},
        StatusRow{"internal_run_death_test", {"--gtest_internal_run_death_test=x"}, {}, true},
        StatusRow{"internal_run_death_test_with_help", {"--help", "--gtest_internal_run_death_test=x"}, {}, true},
        StatusRow{"internal_run_death_test_listing", {"--gtest_list_tests", "--gtest_internal_run_death_test=x|1|2|3"}, {}, true},
        StatusRow{"flag_file_from_a_pipe", {}, {}, false, true},
        StatusRow{"flag_file_from_a_pipe_with_a_filter_beside", {"--gtest_filter=live.golden_list_empty"}, {}, false, true}),
    [](const testing::TestParamInfo<StatusRow>& param) { return std::string(param.param.name); });

// A flag-file line holding a NUL: GoogleTest would read "--gtest_filter=nomatch"
// and run nothing, green.
TEST(SuiteCli, AFlagFileLineHoldingANulIsRefused) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-cli-");
    const fs::path flags = scratch.path() / "flags";
    // The length is given because a string made from the bare literal would stop at the NUL. It is
    // 22 bytes for `--gtest_filter=nomatch`, 1 for the NUL, 2 for `:*` and 1 for the newline, 26
    // in all, without the literal's own terminator.
    golden_self::write_file(flags, std::string("--gtest_filter=nomatch\0:*\n", 26));
    const SuiteRun run = run_args({"--gtest_flagfile=" + flags.string()});
    EXPECT_EQ(run.process.end.exit_code(), 101) << run.summary();
    // Status 101 is shared with failed cases, so the missing report is what shows that the line
    // was refused before any case ran.
    EXPECT_FALSE(run.reported) << run.summary();
    EXPECT_NE(run.process.stderr_bytes.view().find("holds a NUL byte"), std::string_view::npos) << run.summary();
}

// ---- a stop under --gtest_repeat ---------------------------------------------------

struct RepeatRow {
    // Also the last part of the GoogleTest name, so it is limited to letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

void PrintTo(const RepeatRow& row, std::ostream* os) { *os << row.name; }

class StopUnderRepeat : public testing::TestWithParam<RepeatRow> {};

// Going on, each later iteration would fail every case unrun at once, for
// ever (gigabytes of output in minutes). The run ends with the iteration in
// which the signal came, its report written and its sandbox gone.
TEST_P(StopUnderRepeat, EndsTheRunWithThatIteration) {
    const RepeatRow& row = GetParam();
    // A run that goes on is cut by the hang guard, well before CTest's time-out.
    golden_self::SleepingRun sleeping(
        {.binary = GOLDEN_LIVE_BIN, .args = row.args, .env = row.env, .time_limit = std::chrono::seconds(60)}, YARV_BIN);
    // `signal_suite` first waits until the tool has written its note, so the signal arrives while
    // a case is under way. The message takes `result()`, which can be taken just once from the
    // future; that works because the message is built only on failure, and the assertion then
    // leaves the test before the call below.
    ASSERT_TRUE(sleeping.signal_suite(SIGTERM))
        << "the tool never ran, or the suite could not be signalled\n" << sleeping.result().summary();
    // Blocks until the suite has ended. The TMPDIR may be looked at only after this, as the
    // sandbox is still in use before.
    const SuiteRun run = sleeping.result();

    EXPECT_FALSE(run.process.timed_out) << "the run went on after the stop\n" << run.summary();
    // Together with the next check: the suite caught the signal, finished its work and left by
    // itself with 128 + 15 = 143. Death by the signal would show up here instead.
    EXPECT_EQ(run.process.end.signal, std::nullopt) << run.summary();
    EXPECT_EQ(run.process.end.exit_code(), 143) << run.summary();
    const std::string_view out = run.process.stdout_bytes.view();
    // A bound on the output, well above what one iteration needs, that catches a loop which fails
    // its cases at once and prints on and on.
    EXPECT_LT(out.size(), 64u * 1024) << run.summary();
    std::size_t iterations = 0;
    // GoogleTest prints this line at the start of each iteration when the repeat count is not 1.
    // Searching on from `at + 1` finds the next one, and a count of 1 means that no second
    // iteration was begun.
    for (auto at = out.find("Repeating all tests"); at != std::string_view::npos;
         at = out.find("Repeating all tests", at + 1)) {
        ++iterations;
    }
    EXPECT_EQ(iterations, 1u) << out;
    const std::string_view err = run.process.stderr_bytes.view();
    EXPECT_NE(err.find("golden_live: stopped by SIGTERM"), std::string_view::npos) << run.summary();
    // The report of that iteration is out: the cases before the stopped one
    // passed, it says why it stopped, and the rest fail unrun.
    ASSERT_TRUE(run.reported) << run.summary();
    // Cases that never ran must be in the report too; a shorter list would let them go unnoticed.
    ASSERT_EQ(run.cases.size(), kCaseNames.size()) << run.summary();
    // The tool sleeps in `clear-psyche`, so this is the case that was running when the signal
    // came.
    const auto* stopped = run.find("golden_clear_psyche_none");
    ASSERT_NE(stopped, nullptr) << run.summary();
    for (const auto& c : run.cases) {
        SCOPED_TRACE(c.name);
        // Comparing addresses gives the place in the report, and needs `find` to return a pointer
        // into `run.cases` itself. The place stands for the order of running, not the registry
        // order, so the check serves the shuffled row as well.
        if (&c < stopped) {
            EXPECT_TRUE(c.passed) << c.failures;
        } else if (&c == stopped) {
            EXPECT_NE(c.failures.find("stopped by SIGTERM"), std::string::npos) << c.failures;
        } else {
            // Unrun cases must count as failures: shown as passed or skipped, they would make a
            // stopped run look better than it was.
            EXPECT_NE(c.failures.find("not run: the suite was stopped by SIGTERM"), std::string::npos) << c.failures;
        }
    }
    EXPECT_EQ(sleeping.left_in_tmp(), std::vector<std::string>{}) << "no sandbox left";
}

// -1 repeats without end, so those rows finish only if the stop works. The third row sets a finite
// count through the environment, which must be cut short in the same way.
INSTANTIATE_TEST_SUITE_P(
    SuiteCli, StopUnderRepeat,
    testing::Values(RepeatRow{"for_ever", {"--gtest_repeat=-1"}, {}},
                    RepeatRow{"for_ever_shuffled", {"--gtest_repeat=-1", "--gtest_shuffle"}, {}},
                    RepeatRow{"a_large_count_from_the_environment", {}, {{"GTEST_REPEAT", "1000000"}}}),
    [](const testing::TestParamInfo<RepeatRow>& param) { return std::string(param.param.name); });

// The XML report is written at each iteration's end as well: the stopped
// iteration's is there, whole.
TEST(SuiteCli, AStopUnderRepeatStillWritesTheXmlReport) {
    // The report gets a folder of its own, outside the suite's TMPDIR, so that the TMPDIR can
    // still be required to be empty at the end.
    const platform::TempDir reports = platform::TempDir::create("golden_self-xml-");
    const fs::path xml = reports.path() / "report.xml";
    golden_self::SleepingRun sleeping({.binary = GOLDEN_LIVE_BIN,
                                       .args = {"--gtest_repeat=-1", "--gtest_output=xml:" + xml.string()},
                                       .json_report = false,
                                       .time_limit = std::chrono::seconds(60)},
                                      YARV_BIN);
    ASSERT_TRUE(sleeping.signal_suite(SIGTERM))
        << "the tool never ran, or the suite could not be signalled\n" << sleeping.result().summary();
    const SuiteRun run = sleeping.result();
    EXPECT_EQ(run.process.end.exit_code(), 143) << run.summary();
    ASSERT_TRUE(fs::exists(xml)) << run.summary();
    const std::string text = golden_self::read_file(xml);
    // The closing tag as the very last bytes shows that the file was written to its end and not
    // cut off by the stop.
    EXPECT_TRUE(text.ends_with("</testsuites>\n")) << text;
    std::size_t cases = 0;
    // The blank after `testcase` keeps the search to opening tags. The total must equal the number
    // of cases, so the unrun ones are counted as well.
    for (auto at = text.find("<testcase "); at != std::string::npos; at = text.find("<testcase ", at + 1)) ++cases;
    EXPECT_EQ(cases, kCaseNames.size()) << text;
    EXPECT_NE(text.find("stopped by SIGTERM"), std::string::npos) << text;
    EXPECT_EQ(sleeping.left_in_tmp(), std::vector<std::string>{}) << "no sandbox left";
}

// ---- under CTest ------------------------------------------------------------------

// A CTest directory whose only tests are the cases as the build lists them.
fs::path ctest_dir_with(const fs::path& dir, const fs::path& cases_file) {
    // CTest reads its tests from a file of this name in the test directory. The bracket argument
    // takes the path literally, so blanks, quotes or dollar signs in it are not interpreted by
    // CMake. Returning `dir` lets a caller use the call as an argument.
    golden_self::write_file(dir / "CTestTestfile.cmake", "include([==[" + cases_file.string() + "]==])\n");
    return dir;
}

SuiteRun run_ctest(const fs::path& dir, std::vector<std::string> args, const std::string& tool,
                   std::vector<std::pair<std::string, std::string>> env) {
    // `-L golden` selects by label, so a case that lost its label would be missing from the
    // totals. `--output-on-failure` puts the output of failed cases on CTest's stdout, where the
    // tests look for the tool's and the suite's words. The caller's arguments are added after
    // these.
    std::vector<std::string> all = {"--test-dir", dir.string(), "-L", "golden", "--output-on-failure"};
    all.insert(all.end(), args.begin(), args.end());
    // CTest takes the place of the suite here, so the status and stdout are CTest's own. The tool
    // and `env` reach the suite through the environment that CTest passes on.
    return golden_self::run_suite({.binary = CTEST_COMMAND,
                                   .args = std::move(all),
                                   .yarv_binary = tool,
                                   .env = std::move(env),
                                   .json_report = false});
}

// Under CTest, what the tool prints never changes how a case is read: a
// tool that prints GoogleTest's skip marker fails every case, as it does
// when the suite runs directly.
TEST(UnderCTest, EveryCaseIsPassedOrFailedWhateverTheToolPrints) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-ctest-");
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const fs::path dir = scratch.path() / "ctest";
    fs::create_directory(dir);
    ctest_dir_with(dir, GOLDEN_LIVE_CTEST_CASES);
    // Prints the marker with its arguments on both streams and fails, so that either stream could
    // mislead a pattern that reads the output.
    const fs::path skipper = golden_self::write_executable(
        scratch.path(), "yarv",
        "#!/bin/sh\nprintf '[  SKIPPED ] %s\\n' \"$*\"\nprintf '[  SKIPPED ] %s\\n' \"$*\" >&2\nexit 1\n");
    struct Row {
        std::string tool;
        bool passes;
        std::string summary;
    };
    const Row rows[] = {
        {YARV_BIN, true, "100% tests passed, 0 tests failed out of 14"},
        {skipper.string(), false, "0% tests passed, 14 tests failed out of 14"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool);
        // Two cases at a time share one TMPDIR, so the sandboxes must also keep out of each
        // other's way.
        const SuiteRun run = run_ctest(dir, {"-j2"}, row.tool, {{"TMPDIR", tmp.path().string()}});
        const std::string_view out = run.process.stdout_bytes.view();
        // Compares two booleans, so the failing tool is held to a status other than 0 without
        // tying the test to CTest's own number for it.
        EXPECT_EQ(run.process.end.exit_code() == 0, row.passes) << run.summary() << out;
        EXPECT_NE(out.find(row.summary), std::string_view::npos) << out;
        // The search is case-sensitive: it finds CTest's own word `Skipped` but not the `SKIPPED`
        // that the tool prints.
        EXPECT_EQ(out.find("Skipped"), std::string_view::npos) << out;
        EXPECT_EQ(out.find("Not Run"), std::string_view::npos) << out;
        if (!row.passes) {
            // Proves that the marker did reach CTest's output; without this, finding no skipped
            // case would say nothing.
            EXPECT_NE(out.find("[  SKIPPED ] live list"), std::string_view::npos) << "the tool ran\n" << out;
        }
        EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{}) << "no sandbox left";
    }
}

// Each case as the build gives it to CTest: its own filter, the golden
// label, no pattern that reads its output, and a suite time limit that
// fires before CTest's.
TEST(UnderCTest, TheCasesCarryASuiteLimitBelowCTestsAndNoOutputPattern) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-ctest-");
    platform::Command command;
    command.program = CTEST_COMMAND;
    // Only the listing is asked for, so no case runs and no tool or TMPDIR is needed.
    command.args = {"--test-dir", ctest_dir_with(scratch.path(), GOLDEN_LIVE_CTEST_CASES).string(),
                    "--show-only=json-v1"};
    const platform::Output listed = platform::run(command);
    ASSERT_EQ(listed.end.exit_code(), 0) << listed.stderr_bytes.view();
    const auto doc = nlohmann::json::parse(listed.stdout_bytes.view());
    std::vector<std::string> names;
    for (const auto& test : doc.at("tests")) {
        const std::string name = test.at("name");
        SCOPED_TRACE(name);
        names.push_back(name);
        std::map<std::string, nlohmann::json> properties;
        // CTest gives the properties as a list of name and value pairs; a map makes both presence
        // and value easy to check.
        for (const auto& property : test.at("properties")) properties[property.at("name")] = property.at("value");
        for (const char* absent : {"SKIP_REGULAR_EXPRESSION", "PASS_REGULAR_EXPRESSION", "FAIL_REGULAR_EXPRESSION",
                                   "WILL_FAIL", "SKIP_RETURN_CODE", "DISABLED"}) {
            EXPECT_EQ(properties.count(absent), 0u) << absent;
        }
        // These assertions come before the lookups because `operator[]` on the map would add a
        // null for a missing name.
        ASSERT_EQ(properties.count("TIMEOUT"), 1u);
        ASSERT_EQ(properties.count("ENVIRONMENT"), 1u);
        EXPECT_EQ(properties["LABELS"], nlohmann::json::array({"golden"}));
        const double ctest_limit = properties["TIMEOUT"].get<double>();
        const auto& environment = properties["ENVIRONMENT"];
        // Exactly one variable may be set. CTest's ENVIRONMENT overrides what the caller has, so a
        // further entry could take a setting out of the maintainer's hands.
        ASSERT_EQ(environment.size(), 1u) << environment.dump();
        const std::string setting = environment[0];
        const std::string prefix = "GOLDEN_LIVE_DEFAULT_TIMEOUT=";
        ASSERT_EQ(setting.rfind(prefix, 0), 0u) << setting;
        const double suite_limit = std::stod(setting.substr(prefix.size()));
        EXPECT_GT(suite_limit, 0);
        // Room for the kill, the report and the sandbox's removal.
        EXPECT_LE(suite_limit + 10, ctest_limit);
        const std::string filter = test.at("command").back();
        // Cutting the 12 characters of `golden_live.` from `golden_live.live.golden_list_empty`
        // leaves `live.golden_list_empty`, the full GoogleTest name. A filter without wildcards
        // runs that one case.
        EXPECT_EQ(filter, "--gtest_filter=" + name.substr(std::string("golden_live.").size()));
    }
    std::vector<std::string> expected;
    for (const auto name : kCaseNames) expected.push_back("golden_live.live." + std::string(name));
    // Order counts as well as content, so a case that the build listed twice or left out fails
    // here.
    EXPECT_EQ(names, expected);
}

// The listing script, with limits short enough to watch: a hung tool fails
// its case by the suite's own limit, with what it printed and the rerun
// line, and CTest's time-out never fires; a maintainer's GOLDEN_LIVE_TIMEOUT
// still wins.
TEST(UnderCTest, AHungToolFailsItsCaseByTheSuitesLimitBeforeCTestsTimeOut) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-ctest-");
    const platform::TempDir tmp = platform::TempDir::create("golden_self-tmp-");
    const fs::path cases = scratch.path() / "cases.cmake";
    // Runs the listing script as the build would and writes `cases`, which a later call
    // overwrites. The `-D` settings must stand before `-P`, as CMake defines them for the script
    // in that order.
    const auto discover = [&](const char* ctest_timeout, const char* suite_limit) {
        platform::Command command;
        command.program = CMAKE_COMMAND;
        command.args = {"-D", "SUITE=" GOLDEN_LIVE_BIN, "-D", "OUTPUT=" + cases.string(),
                        "-D", "WORKING_DIRECTORY=" + scratch.path().string(),
                        "-D", std::string("CTEST_TIMEOUT=") + ctest_timeout,
                        "-D", std::string("SUITE_TIME_LIMIT=") + suite_limit,
                        "-P", GOLDEN_LIVE_DISCOVER_SCRIPT};
        return platform::run(command);
    };
    // Equal limits must be refused: with 5 and 5, it would be left to chance which of the two
    // fires first.
    const platform::Output refused = discover("5", "5");
    EXPECT_NE(refused.end.exit_code(), 0);
    EXPECT_NE(refused.stderr_bytes.view().find("must be below CTest's"), std::string_view::npos)
        << refused.stderr_bytes.view();
    // The wide gap between 2 and 30 seconds leaves time for the kill and the report on a slow
    // machine, so that CTest's limit stays out of the way.
    const platform::Output made = discover("30", "2");
    ASSERT_EQ(made.end.exit_code(), 0) << made.stderr_bytes.view();
    const fs::path dir = scratch.path() / "ctest";
    fs::create_directory(dir);
    ctest_dir_with(dir, cases);
    // The output has no newline at its end, so it must be reported even as an unfinished line.
    // `exec` makes the sleep take over the shell's process, and 300 seconds is far beyond both
    // limits.
    const fs::path hung = golden_self::write_executable(
        scratch.path(), "yarv", "#!/bin/sh\nprintf 'partial out'\nprintf 'partial err' >&2\nexec sleep 300\n");

    struct Row {
        std::vector<std::pair<std::string, std::string>> env;
        std::string phrase;
    };
    // The variable in brackets tells which setting was in force: the build's default, or the
    // maintainer's own value of 1 second in place of the default of 2.
    const Row rows[] = {
        {{}, "timed out after 2 s (GOLDEN_LIVE_DEFAULT_TIMEOUT)"},
        {{{"GOLDEN_LIVE_TIMEOUT", "1"}}, "timed out after 1 s (GOLDEN_LIVE_TIMEOUT)"},
    };
    // A copy, because the rows are const and TMPDIR is added to the environment.
    for (auto row : rows) {
        SCOPED_TRACE(row.phrase);
        row.env.emplace_back("TMPDIR", tmp.path().string());
        // The `$` ties the pattern to the end of the name, and the total of 1 below confirms that
        // a single case was picked.
        const SuiteRun run = run_ctest(dir, {"-R", "golden_list_empty$"}, hung.string(), row.env);
        const std::string_view out = run.process.stdout_bytes.view();
        EXPECT_NE(run.process.end.exit_code(), 0) << out;
        EXPECT_NE(out.find("0% tests passed, 1 tests failed out of 1"), std::string_view::npos) << out;
        // CTest's own word, with a capital T. The suite's `timed out` and the upper-case variable
        // names do not match it.
        EXPECT_EQ(out.find("Timeout"), std::string_view::npos) << "CTest's time-out fired\n" << out;
        for (const std::string& phrase : {row.phrase, std::string("stderr so far: \"partial err\""), std::string("rerun: ")}) {
            EXPECT_NE(out.find(phrase), std::string_view::npos) << phrase << "\n" << out;
        }
        EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{}) << "no sandbox left";
    }
}

}  // namespace
