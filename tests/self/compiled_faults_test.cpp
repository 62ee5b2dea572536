// Rows of the faulty-tool table made by the compiled stand-in rather than a
// shell script, so they run where there is no /bin/sh and the compiled
// path is proved on every build.

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <platform/environment.hpp>
#include <platform/temp_dir.hpp>

#include "fault_tool.hpp"
#include "suite_runner.hpp"

#include "host_os.hpp"
#ifdef _WIN32
#include "new_console_windows.hpp"
#endif

namespace {

using golden_self::CaseFailure;
using golden_self::CompiledFault;

struct Row {
    const char* name;
    CompiledFault fault;
    std::vector<CaseFailure> failures;
    std::vector<std::pair<std::string, std::string>> env = {};  // for the suite
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The folder is named as the suite's build sees it, so only the file name is
// pinned here.
const std::string kStdoutDiffers = "Expected equality of run.stdout_bytes and expected_stdout(run, \"list_empty\")\n"
                                   "standard output differs from the golden file ";
const std::string kEmptyReceivedOne =
    "list_empty.stdout\n  received 1 bytes, expected 0 bytes; first difference at byte offset 0 (line 1)";

// Every pick-spec case parses the tool's output before it looks at it.
std::vector<CaseFailure> pick_spec_failures(const std::string& parse_error) {
    return {{"pick_spec_all_online_agents_emits_all_live", {"valid JSON on all-live: " + parse_error}},
            {"pick_spec_one_offline_agent_emits_auto", {"valid JSON on auto: " + parse_error}},
            {"pick_spec_resolve_invalid_id_returns_error", {"valid JSON on resolve: " + parse_error}},
            {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency", {"valid JSON on pick: " + parse_error}},
            {"pick_spec_zero_agents_emits_prompt_new", {"invalid JSON: " + parse_error}}};
}

std::vector<Row> rows() {
    std::vector<Row> all = {
        {"list_final_newline",
         {.subcommand = "list", .append_stdout = "\n"},
         {{"golden_list_empty",
           {kStdoutDiffers, kEmptyReceivedOne,
            "received value: \"\\n\"\n  expected value: \"\""}}}},
        {"list_carriage_return",
         {.subcommand = "list", .append_stdout = "\r"},
         {{"golden_list_empty",
           {kStdoutDiffers, kEmptyReceivedOne,
            "received value: \"\\r\""}}}},
        {"unknown_cmd_exits_1",
         {.subcommand = "foobar", .exit_code = 1},
         {{"golden_unknown_cmd",
           {"Expected equality of these values:\n  run.exit_code\n    Which is: 1\n  2\n"
            "unknown subcommand should exit 2 (the argument parser's usage-error exit status)"}}}},
        {"pulse_wait_exits_1",
         {.subcommand = "pulse-wait", .exit_code = 1},
         {{"golden_pulse_wait_too_short",
           {"Which is: 1\n  expected_exit_code(run, \"pulse_wait_too_short\")\n    Which is: 2\n"
            "exit code mismatch for pulse_wait_too_short"}}}},
        {"clear_psyche_exits_1_when_nothing_stored",
         {.subcommand = "clear-psyche", .exit_code = 1},
         {{"golden_clear_psyche_none",
           {"Which is: 1\n  expected_exit_code(run, \"clear_psyche_none\")\n    Which is: 0\n"
            "exit code mismatch for clear_psyche_none"}}}},
        {"psyches_phrase_without_full_stop",
         {.subcommand = "list-psyches", .drop_from_stderr = "."},
         {{"golden_list_psyches_empty",
           {"list_psyches_empty stderr should contain 'No psyche agents.', got: No psyche agents\n"
            "\nGoogle Test trace:"}}}},
        {"list_sleeps_past_the_time_limit",
         // A limit a loaded machine's Wine still starts the other cases within.
         {.subcommand = "list", .sleep_first = std::chrono::seconds(10)},
         {{"golden_list_empty", {"timed out after 3 s (GOLDEN_LIVE_TIMEOUT)"}}},
         {{"GOLDEN_LIVE_TIMEOUT", "3"}}},
        {"pick_spec_garbage",
         {.subcommand = "pick-spec", .replace_stdout = "not json\n"},
         pick_spec_failures("[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid literal")},
        {"pick_spec_trailing_data",
         {.subcommand = "pick-spec", .append_stdout = "{}\n"},
         pick_spec_failures("[json.exception.parse_error.101] parse error at line 2, column 1: syntax error while parsing value - unexpected '{'; "
                            "expected end of input")},
        // The whole passes through untouched: the stand-in itself changes
        // nothing by being there.
        {"changes_nothing", {.subcommand = "no-such-subcommand", .exit_code = 9}, {}},
    };
    if (kWindows) {
        all.push_back({"psyche_download_crashes_after_its_output",
                       {.subcommand = "psyche-download", .crash = true},
                       // 0xC0000005 reaches the runner as an exit code; the suite
                       // reads it as the crash it is, which meets no golden code.
                       {{"golden_psyche_download_none",
                         {"Expected equality of these values:\n  run.exit_code\n    Which is: -1073741819\n"
                          "  expected_exit_code(run, \"psyche_download_none\")\n    Which is: 1, which a run "
                          "ended by crash status 0xC0000005 (-1073741819) never meets\n"
                          "exit code mismatch for psyche_download_none",
                          "the tool was ended by crash status 0xC0000005 (-1073741819); stderr: \""}},
                        {"golden_psyche_download_exists",
                         {"Expected equality of these values:\n  run.exit_code\n    Which is: -1073741819\n"
                          "  expected_exit_code(run, \"psyche_download_exists\")\n    Which is: 0, which a run "
                          "ended by crash status 0xC0000005 (-1073741819) never meets\n"
                          "exit code mismatch for psyche_download_exists",
                          "the tool was ended by crash status 0xC0000005 (-1073741819); stderr: \""}}}});
        // What DebugBreak() or an int3 leaves is no exit code either.
        all.push_back({"clear_psyche_ends_in_a_breakpoint",
                       {.subcommand = "clear-psyche", .breakpoint = true},
                       {{"golden_clear_psyche_none",
                         {"Which is: -2147483645\n  expected_exit_code(run, \"clear_psyche_none\")\n    Which "
                          "is: 0, which a run ended by crash status 0x80000003 (-2147483645) never meets",
                          "the tool was ended by crash status 0x80000003 (-2147483645); stderr: \""}}}});
        // An unhandled Ctrl-C exception is a crash too, though its code lies in
        // the informational range.
        all.push_back({"clear_psyche_ends_in_an_unhandled_ctrl_c",
                       {.subcommand = "clear-psyche", .raise_ctrl_c = true},
                       {{"golden_clear_psyche_none",
                         {"Which is: 1073807365\n  expected_exit_code(run, \"clear_psyche_none\")\n    Which "
                          "is: 0, which a run ended by crash status 0x40010005 (1073807365) never meets",
                          "the tool was ended by crash status 0x40010005 (1073807365); stderr: \""}}}});
    } else {
        all.push_back({"psyche_download_crashes_after_its_output",
                       {.subcommand = "psyche-download", .crash = true},
                       {{"golden_psyche_download_none", {"the tool was killed by signal 11 (SIGSEGV)"}},
                        {"golden_psyche_download_exists",
                         {"which a run killed by signal 11 (SIGSEGV) never meets"}}}});
        all.push_back({"clear_psyche_ends_in_a_breakpoint",
                       {.subcommand = "clear-psyche", .breakpoint = true},
                       {{"golden_clear_psyche_none",
                         {"which a run killed by signal 5 (SIGTRAP) never meets",
                          "the tool was killed by signal 5 (SIGTRAP); stderr: \""}}}});
    }
    return all;
}

class CompiledFaultyTool : public testing::TestWithParam<Row> {
protected:
    platform::TempDir scratch_ = platform::TempDir::create("golden_self-");
};

TEST_P(CompiledFaultyTool, FailsExactlyTheCaseThatGuardsAgainstIt) {
    const Row& row = GetParam();
    const auto tool =
        golden_self::write_compiled_fault_tool(scratch_.path(), GOLDEN_SELF_FAULT_TOOL, YARV_BIN, {row.fault});
    const golden_self::SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN, .yarv_binary = tool.string(), .env = row.env});
    EXPECT_TRUE(golden_self::suite_outcome_is(run, row.failures));
}

INSTANTIATE_TEST_SUITE_P(Suite, CompiledFaultyTool, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& param_info) { return std::string(param_info.param.name); });

// Blessing takes what the tool did as the truth to come: a run that ended
// in a crash must leave the golden exit code as it was and say so.
void expect_clear_psyche_not_blessed(const golden_self::CompiledFault& fault, const std::string& how) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const auto tool = golden_self::write_compiled_fault_tool(scratch.path(), GOLDEN_SELF_FAULT_TOOL, YARV_BIN, {fault});
    const std::filesystem::path golden = std::filesystem::path(GOLDEN_LIVE_GOLDEN_DIR) / "clear_psyche_none.exitcode";
    const std::string before = golden_self::read_file(golden);
    const golden_self::SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                              .args = {"--gtest_filter=live.golden_clear_psyche_none"},
                                                              .yarv_binary = tool.string(),
                                                              .env = {{"GOLDEN_LIVE_BLESS", "1"}}});
    const std::string after = golden_self::read_file(golden);
    if (after != before) golden_self::write_file(golden, before);  // the project's own file back
    EXPECT_EQ(after, before) << "bless wrote the status the tool's crash left";

    ASSERT_TRUE(run.reported) << run.summary();
    ASSERT_EQ(run.cases.size(), 1u) << run.summary();
    EXPECT_FALSE(run.cases[0].passed) << run.summary();
    EXPECT_EQ(run.process.end.exit_code(), 101) << run.summary();
    EXPECT_NE(run.cases[0].failures.find("which a run " + how + " never meets"), std::string::npos)
        << run.cases[0].failures;
    EXPECT_NE(run.process.stdout_bytes.str().find("not blessed: clear_psyche_none.exitcode (the tool was " + how + ")"),
              std::string::npos)
        << run.process.stdout_bytes.str();
}

TEST(CompiledFaultyToolBless, ARunEndedByABreakpointIsNotBlessed) {
    const std::string how =
        kWindows ? "ended by crash status 0x80000003 (-2147483645)" : "killed by signal 5 (SIGTRAP)";
    expect_clear_psyche_not_blessed({.subcommand = "clear-psyche", .breakpoint = true}, how);
}

TEST(CompiledFaultyToolBless, ARunEndedByAnUnhandledCtrlCIsNotBlessed) {
    const std::string how =
        kWindows ? "ended by crash status 0x40010005 (1073807365)" : "killed by signal 2 (SIGINT)";
    expect_clear_psyche_not_blessed({.subcommand = "clear-psyche", .raise_ctrl_c = true}, how);
}

// Every build names the tool it judges before the first case, Windows's too.
TEST(ToolLine, NamesTheToolBeforeTheFirstCase) {
    const golden_self::SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                              .args = {"golden_unknown_cmd"},
                                                              .yarv_binary = YARV_BIN,
                                                              .json_report = false});
    EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
    const std::string out = run.process.stdout_bytes.str();
    std::string line = out.substr(0, out.find('\n'));
    if (line.ends_with('\r')) line.pop_back();  // a Windows console line
    const std::string prefix = "[   TOOL   ] ";
    const std::string suffix = " (YARV_BINARY)";
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << out;
    // Windows roots the path on the current drive and may write backslashes.
    std::string path = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    std::string expected = YARV_BIN;
    for (std::string* text : {&path, &expected}) {
        for (char& c : *text) c = c == '\\' ? '/' : c;
    }
    EXPECT_TRUE(path == expected || (path.size() == expected.size() + 2 && path[1] == ':' && path.ends_with(expected)))
        << path << " for " << expected;
}

// GoogleTest reads its flags, its variables and its report's file name as
// the gate judged them: as UTF-8 (on Windows, through the code page that the
// manifest gives every program). Read through another code page, "*Ж*"
// would be "*?*" and run no case at all, with exit 0.
TEST(NonAsciiSettings, GoogleTestReadsWhatTheGateJudged) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const std::filesystem::path report = scratch.path() / std::filesystem::path(u8"r\u00E9sum\u00E9.xml");
    const golden_self::SuiteRun run =
        golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                .args = {"--gtest_output=xml:" + platform::path_text(report)},
                                .yarv_binary = YARV_BIN,
                                .env = {{"GTEST_FILTER", "live.golden_unknown_cmd:-*\xD0\x96*"}},
                                .json_report = false});
    const std::string out = run.process.stdout_bytes.str();
    EXPECT_EQ(run.process.end.exit_code(), 0) << run.summary();
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    std::string xml;
    ASSERT_NO_THROW(xml = golden_self::read_file(report)) << "no report at the name given; stdout:\n" << out;
    EXPECT_NE(xml.find("name=\"golden_unknown_cmd\""), std::string::npos) << xml;
}

#ifdef _WIN32
// Windows drops the dots and spaces at the end of a name, so "yarv.cmd." is
// a batch file; the case says why it was not started, not only the OS error.
TEST(CompiledFaultyToolBatch, ABatchFileIsRefusedInWordsOfTheSuite) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const std::filesystem::path batch = scratch.path() / "yarv.cmd";
    golden_self::write_file(batch, "@echo off\r\nexit /b 0\r\n");
    std::vector<golden_self::CaseFailure> failures;
    for (const std::string_view name : golden_self::kCaseNames) {
        failures.push_back({std::string(name),
                            {"(os error 193); cannot start ",
                             "yarv.cmd.: batch files are not started directly; run cmd.exe /c instead; tool path: "}});
    }
    const golden_self::SuiteRun run =
        golden_self::run_suite({.binary = GOLDEN_LIVE_BIN, .yarv_binary = platform::path_text(batch) + "."});
    EXPECT_TRUE(golden_self::suite_outcome_is(run, failures));
}

// A resource id as Windows takes it: a number where a name would be.
LPCWSTR resource_id(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id)); }

// The suite, the tool it tests by default and the stand-in all ask for the
// UTF-8 code page in their manifests, as every program of the build does.
TEST(Utf8Manifest, EveryProgramAsksForTheUtf8CodePage) {
    for (const char* program : {GOLDEN_LIVE_BIN, YARV_BIN, GOLDEN_SELF_FAULT_TOOL}) {
        SCOPED_TRACE(program);
        const HMODULE module =
            LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
        std::string manifest;
        if (const HRSRC found = FindResourceW(module, resource_id(1), resource_id(24))) {  // RT_MANIFEST
            const HGLOBAL loaded = LoadResource(module, found);
            const char* bytes = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
            if (bytes != nullptr) manifest.assign(bytes, SizeofResource(module, found));
        }
        FreeLibrary(module);
        EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                                "</activeCodePage>"),
                  std::string::npos)
            << "manifest: " << manifest;
    }
}

// The caller's environment for the suite, with YARV_BINARY naming the tool
// and none of the variables that would change what the suite runs.
std::wstring suite_environment(const std::wstring& tool) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring text(entry);
            const std::wstring name = text.substr(0, text.find(L'=', 1));
            bool cleared = ::CompareStringOrdinal(name.c_str(), -1, L"YARV_BINARY", -1, TRUE) == CSTR_EQUAL;
            for (const std::string_view variable : golden_self::kClearedVariables) {
                const std::wstring wide(variable.begin(), variable.end());
                if (::CompareStringOrdinal(name.c_str(), -1, wide.c_str(), -1, TRUE) == CSTR_EQUAL) cleared = true;
            }
            if (!cleared) entries.push_back(text);
        }
        ::FreeEnvironmentStringsW(block);
    }
    entries.push_back(L"YARV_BINARY=" + tool);
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) block += entry + L'\0';
    return block + L'\0';
}

// A user's terminal is a console that the suite and (unless the runner
// keeps the tool off it) the tool share. A tool that sends Ctrl-C to
// everything on its console must not stop the suite: every case still runs
// and passes. The suite is started in a console of its own here, as CTest
// gives it none.
TEST(CompiledFaultyToolConsole, ACtrlCTheToolSendsToItsConsoleLeavesTheSuiteRunning) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const auto tool = golden_self::write_compiled_fault_tool(scratch.path(), GOLDEN_SELF_FAULT_TOOL, YARV_BIN,
                                                             {{.subcommand = "*", .ctrl_c_to_its_console = true}});
    const std::filesystem::path report = scratch.path() / "report.json";
    const std::filesystem::path output = scratch.path() / "suite.out";
    const std::filesystem::path suite = GOLDEN_LIVE_BIN;
    const std::wstring line = L"\"" + suite.native() + L"\" \"--gtest_output=json:" + report.native() + L"\"";
    const auto hang_bound = std::chrono::minutes(5);
    const platform_test::ConsoleRun run =
        platform_test::run_in_new_console(suite, line, output, hang_bound, suite_environment(tool.native()));
    ASSERT_EQ(run.start_error, "");
    ASSERT_FALSE(run.hung) << "the suite hung";

    const std::string out = golden_self::read_file(output);
    EXPECT_EQ(platform_test::remove_once_let_go(output), std::error_code())
        << "the suite's output file is still held open";
    EXPECT_EQ(run.exit_code, 0u) << out;
    EXPECT_EQ(out.find("stopped by SIGINT"), std::string::npos) << out;
    std::vector<golden_self::CaseResult> cases;
    ASSERT_NO_THROW(cases = golden_self::parse_json_report(golden_self::read_file(report))) << out;
    ASSERT_EQ(cases.size(), golden_self::kCaseNames.size()) << out;
    for (const golden_self::CaseResult& result : cases) {
        EXPECT_TRUE(result.passed) << result.name << ": " << result.failures;
    }
}

#endif

// A tool that leaves a process behind gets the same verdict, and the runner
// (job object on Windows, process group and sub-reaper on Linux) ends what
// it left.
TEST(CompiledFaultyToolLeftover, ProcessLeftRunningIsEndedAndTheVerdictStands) {
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const auto tool = golden_self::write_compiled_fault_tool(scratch.path(), GOLDEN_SELF_FAULT_TOOL, YARV_BIN,
                                                             {{.subcommand = "list", .leave_running = true}});
    const golden_self::SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN, .yarv_binary = tool.string()});
    EXPECT_TRUE(golden_self::suite_outcome_is(run, {}));

    long pid = 0;
    std::ifstream(scratch.path() / "left_running.pid") >> pid;
    ASSERT_GT(pid, 0) << "the tool noted no process it left";
    const bool left = golden_self::host::process_running(pid);
    if (left) golden_self::host::end_process(pid);  // so a failing run leaves nothing either
    EXPECT_FALSE(left) << "process " << pid << " the tool left is still running after the suite";
}

}  // namespace
