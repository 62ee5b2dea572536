/*
 * Runs a suite binary as a child process in a controlled environment and turns its exit status and
 * GoogleTest JSON report into a SuiteRun that tests can judge. run_suite builds the command, has
 * the child write its report to a temporary directory, and passes the text through read_file and
 * parse_json_report. A report that was not written is recorded in the result, while one that
 * cannot be read or parsed throws std::runtime_error. The assertion functions only read the
 * SuiteRun and check `reported` first, because without a report the list of cases is empty.
 */
#include "suite_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>
#include <platform/errors.hpp>
#include <platform/files.hpp>
#include <platform/temp_dir.hpp>

#include "mismatch_report.hpp"
#include "suite_options.hpp"

namespace fs = std::filesystem;

namespace golden_self {

namespace {

// U+0000..U+00FF back to the single bytes GoogleTest escaped them from;
// anything else is left as it is.
std::string latin1_to_bytes(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // char may be signed, and a byte such as 0xC3 would then be negative and never equal the
        // constants below.
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Only the lead bytes C2 and C3 encode U+0080 to U+00FF. A lead byte at the very end, or
        // one with no continuation byte after it, is copied unchanged.
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if ((next & 0xC0) == 0x80) {
                // The lead gives the top two bits and the next byte the lower six: for C3 A9, 3 <<
                // 6 is C0 and A9 & 3F is 29, which together make E9.
                bytes += static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F));
                ++i;
                continue;
            }
        }
        bytes += utf8[i];
    }
    return bytes;
}

bool sets(const SuiteRequest& request, std::string_view name) {
    // A variable the request sets to an empty value counts as set.
    return std::any_of(request.env.begin(), request.env.end(), [&](const auto& entry) { return entry.first == name; });
}

}  // namespace

// The pointer refers into `cases`, so it is good only while this SuiteRun lives and its list is
// unchanged. If a name occurs twice, the first one is returned.
const CaseResult* SuiteRun::find(std::string_view name) const {
    const auto it = std::find_if(cases.begin(), cases.end(), [&](const CaseResult& c) { return c.name == name; });
    return it == cases.end() ? nullptr : &*it;
}

std::vector<std::string> SuiteRun::names() const {
    std::vector<std::string> result;
    for (const auto& c : cases) result.push_back(c.name);
    return result;
}

std::vector<std::string> SuiteRun::failed_names() const {
    std::vector<std::string> result;
    for (const auto& c : cases) {
        if (!c.passed) result.push_back(c.name);
    }
    return result;
}

std::string SuiteRun::summary() const {
    std::string text = "the suite exited with " + std::to_string(process.end.exit_code());
    if (process.end.signal) text += " (signal " + std::to_string(*process.end.signal) + ")";
    if (process.timed_out) text += " (timed out)";
    // Without a report there are no cases to list, so the exit status and stderr are all a reader
    // has to go on.
    text += reported ? "; cases:" : "; no JSON report";
    for (const auto& c : cases) {
        text += "\n  " + c.name + (c.passed ? ": passed" : ": FAILED\n    " + golden_live::cut_for_report(c.failures, 1500));
    }
    text += "\n  stderr: " + golden_live::cut_for_report(process.stderr_bytes.view(), 1500);
    return text;
}

std::vector<std::string_view> cleared_variables() {
    // Both lists are joined here, so a marker added to kCiMarkers is also cleared for the suite
    // without a change to this file.
    std::vector<std::string_view> names(kClearedVariables.begin(), kClearedVariables.end());
    names.insert(names.end(), std::begin(golden_live::kCiMarkers), std::end(golden_live::kCiMarkers));
    return names;
}

SuiteRun run_suite(const SuiteRequest& request) {
    const platform::TempDir report_dir = platform::TempDir::create("golden_self-");
    const fs::path report = report_dir.path() / "report.json";

    platform::Command command;
    command.program = request.binary.string();
    // The tool's path can come from the field or from `env`; the variable is removed only when
    // neither gives it.
    if (!request.yarv_binary && !sets(request, "YARV_BINARY")) command.env_removals.emplace_back("YARV_BINARY");
    for (const std::string_view name : cleared_variables()) {
        // A name the request sets is kept out of the removals, so it is not both removed and
        // overridden.
        if (!sets(request, name)) command.env_removals.emplace_back(name);
    }
    if (request.json_report) command.args.push_back("--gtest_output=json:" + report.string());
    command.args.insert(command.args.end(), request.args.begin(), request.args.end());
    command.env_overrides = request.env;
    if (request.yarv_binary) command.env_overrides.emplace_back("YARV_BINARY", *request.yarv_binary);
    command.working_dir = request.working_dir;
    command.time_limit = request.time_limit;

    SuiteRun run;
    run.process = platform::run(command);
    // A suite that stops before it writes the report leaves no file. That is an outcome for the
    // caller to judge, so `reported` stays false and nothing is thrown.
    if (request.json_report && fs::exists(report)) {
        run.cases = parse_json_report(read_file(report));
        run.reported = true;
    }
    return run;
}

std::vector<CaseResult> parse_json_report(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // Bad syntax is told apart from valid JSON of the wrong shape, which the second try block
        // reports; callers see std::runtime_error for both.
        throw std::runtime_error(std::string("the JSON report does not parse: ") + error.what());
    }
    std::vector<CaseResult> cases;
    try {
        for (const auto& suite : doc.at("testsuites")) {
            const std::string suite_name = suite.at("name").get<std::string>();
            for (const auto& test : suite.at("testsuite")) {
                CaseResult result;
                result.name = test.at("name").get<std::string>();
                // Case `a` of suite `live` stays `a`, while `a` of a suite `Other` becomes
                // `Other.a`, so the two cannot be confused.
                if (suite_name != "live") result.name = suite_name + "." + result.name;
                std::string joined;
                // GoogleTest writes this key only for a test that failed, so its absence is not an
                // error.
                if (const auto failures = test.find("failures"); failures != test.end()) {
                    for (const auto& failure : *failures) {
                        if (!joined.empty()) joined += '\n';
                        joined += failure.at("failure").get<std::string>();
                    }
                }
                result.failures = latin1_to_bytes(joined);
                // Both conditions are needed: a failed test is also COMPLETED, and a skipped one
                // has no failures. A skipped test, or one with no result, therefore counts as not
                // passed.
                result.passed = result.failures.empty() && test.value("result", "") == "COMPLETED";
                cases.push_back(std::move(result));
            }
        }
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("the JSON report has an unexpected shape: ") + error.what());
    }
    return cases;
}

std::string read_file(const fs::path& path) {
    try {
        return platform::read_file(path);
    } catch (const std::system_error& error) {
        // The system error is replaced by one that names the path.
        throw std::runtime_error("cannot read " + path.string() + ": " + platform::describe_os_error(error.code()));
    }
}

// Never inherited by a child started meanwhile by another thread: a write
// handle held there would make running the file fail with ETXTBSY.
void write_file(const fs::path& path, std::string_view bytes, fs::perms mode) {
    platform::write_file(path, bytes);
    // The mode is set explicitly after writing, so neither the umask nor the old mode of a
    // replaced file decides it.
    fs::permissions(path, mode);
}

#ifndef _WIN32
bool process_running(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) return false;
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is taken. In "42 (a) b) S 1" the state S is two characters after it.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}
#endif

fs::path write_executable(const fs::path& dir, std::string_view name, std::string_view text) {
    const fs::path path = dir / name;
    write_file(path, text, fs::perms(0755));
    return path;
}

testing::AssertionResult suite_outcome_is(const SuiteRun& run, const std::vector<CaseFailure>& failures) {
    const auto fail = [&](const std::string& why) {
        return testing::AssertionFailure() << why << "\n" << run.summary();
    };
    if (!run.reported) return fail("the suite wrote no JSON report");
    const std::vector<std::string> expected_names(kCaseNames.begin(), kCaseNames.end());
    // Comparing the whole lists catches a missing, extra, repeated or misplaced case before any
    // outcome is judged.
    if (run.names() != expected_names) return fail("the suite did not run its fourteen cases in registry order");

    // A case may be listed more than once in `failures`; the set merges the names, and the phrases
    // of each entry are still checked below.
    std::set<std::string> should_fail;
    for (const auto& failure : failures) should_fail.insert(failure.case_name);
    for (const auto& c : run.cases) {
        // Equal values mean a wrong outcome: true and true is a pass where a failure was expected,
        // false and false a failure nobody listed.
        if (c.passed == (should_fail.count(c.name) > 0)) {
            return fail("live." + c.name + (c.passed ? " passed, expected it to fail" : " failed, expected it to pass"));
        }
    }
    for (const auto& failure : failures) {
        const CaseResult* result = run.find(failure.case_name);
        // The loop above visits only cases that ran, so an expected failure with a misspelled name
        // is caught here.
        if (result == nullptr) return fail("no case named " + failure.case_name);
        for (const auto& phrase : failure.phrases) {
            // The search uses the restored bytes, so a phrase must hold raw bytes; escaping is
            // applied only to the text shown.
            if (result->failures.find(phrase) == std::string::npos) {
                return fail("the report of live." + failure.case_name + " lacks \"" + golden_live::escape_bytes(phrase) +
                            "\"; it is:\n" + golden_live::escape_bytes(result->failures));
            }
        }
        for (const auto& phrase : failure.absent) {
            if (result->failures.find(phrase) != std::string::npos) {
                return fail("the report of live." + failure.case_name + " should not hold \"" + golden_live::escape_bytes(phrase) +
                            "\"; it is:\n" + golden_live::escape_bytes(result->failures));
            }
        }
    }
    const int expected_exit = failures.empty() ? 0 : 101;
    // The exit code is checked apart from the cases, since the process can still end differently
    // from what its report says.
    if (run.process.end.exit_code() != expected_exit) {
        return fail("the suite should exit " + std::to_string(expected_exit));
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult only_these_passed(const SuiteRun& run, const std::vector<std::string>& names) {
    if (!run.reported) return testing::AssertionFailure() << "the suite wrote no JSON report\n" << run.summary();
    // The order counts as well as the names, which are given without "live." as parse_json_report
    // leaves them.
    if (run.names() != names) {
        std::string wanted;
        for (const auto& name : names) wanted += " " + name;
        return testing::AssertionFailure() << "expected exactly these cases to run:" << wanted << "\n" << run.summary();
    }
    // The exit code is needed too, because a suite can end with an error although each case
    // passed.
    if (!run.failed_names().empty() || run.process.end.exit_code() != 0) {
        return testing::AssertionFailure() << "expected every selected case to pass\n" << run.summary();
    }
    return testing::AssertionSuccess();
}

}  // namespace golden_self
