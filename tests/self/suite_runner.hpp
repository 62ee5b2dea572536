// Runs a build of the golden suite as a child process and reads what it
// reported, for the self-tests that judge the suite from the outside.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <platform/child_process.hpp>

#include "case_names.hpp"

namespace golden_self {

// Variables of the caller's environment that would change what the suite
// selects or how it runs. They are removed from the suite's environment
// unless the request sets them, and so are the CI services' markers
// (golden_live::kCiMarkers): CI runs these tests with them set, and the
// suite then refuses GOLDEN_LIVE_BLESS=1.
inline constexpr std::array<std::string_view, 20> kClearedVariables = {
    "GOLDEN_LIVE_BLESS",
    "GOLDEN_LIVE_KEEP",
    "GOLDEN_LIVE_TIMEOUT",
    "GOLDEN_LIVE_DEFAULT_TIMEOUT",
    "GTEST_THROW_ON_FAILURE",
    "GTEST_CATCH_EXCEPTIONS",
    "GTEST_STREAM_RESULT_TO",
    "GTEST_FILTER",
    "GTEST_ALSO_RUN_DISABLED_TESTS",
    "GTEST_REPEAT",
    "GTEST_SHUFFLE",
    "GTEST_RANDOM_SEED",
    "GTEST_BREAK_ON_FAILURE",
    "GTEST_FAIL_FAST",
    "GTEST_TOTAL_SHARDS",
    "GTEST_SHARD_INDEX",
    "GTEST_SHARD_STATUS_FILE",
    "GTEST_OUTPUT",
    "XML_OUTPUT_FILE",
    "TESTBRIDGE_TEST_ONLY",
};

// kClearedVariables and the CI markers.
std::vector<std::string_view> cleared_variables();

struct SuiteRequest {
    std::filesystem::path binary{};  // golden_live or golden_live_scratch
    std::vector<std::string> args{};
    // The suite's YARV_BINARY; nullopt removes it from the suite's environment.
    std::optional<std::string> yarv_binary{};
    // Further variables for the suite (and so for the tool it starts).
    std::vector<std::pair<std::string, std::string>> env{};
    std::optional<std::filesystem::path> working_dir{};
    // Adds --gtest_output=json:<file>; without it no case outcomes are read.
    bool json_report = true;
    // Only stops a hung suite from stalling the whole test run.
    std::chrono::seconds time_limit{180};
};

struct CaseResult {
    std::string name;  // without the "live." suite prefix
    bool passed = false;
    // Every failure message of the case as the suite wrote it, bytes
    // restored, joined by newlines.
    std::string failures;
};

struct SuiteRun {
    platform::Output process;
    bool reported = false;  // the JSON report was written and read
    std::vector<CaseResult> cases;  // in the order the suite ran them

    const CaseResult* find(std::string_view name) const;
    std::vector<std::string> names() const;
    std::vector<std::string> failed_names() const;
    // Exit code, each case's outcome and the start of stderr, for reports.
    std::string summary() const;
};

// The variables YARV_BINARY and those of cleared_variables() that the request
// does not set are removed from the suite's environment alone; the
// caller's own is never changed.
SuiteRun run_suite(const SuiteRequest& request);

// Reads GoogleTest's JSON report. GoogleTest writes every byte above 0x7F
// as a \u00XX escape; those are turned back into the bytes they stand for.
// Throws std::runtime_error when the text is no such report.
std::vector<CaseResult> parse_json_report(std::string_view text);

// The whole file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Creates or replaces the file with exactly `bytes` and the given mode.
void write_file(const std::filesystem::path& path, std::string_view bytes,
                std::filesystem::perms mode = std::filesystem::perms(0644));

// Writes `text` to dir/name with mode 0755 and returns the path.
std::filesystem::path write_executable(const std::filesystem::path& dir, std::string_view name,
                                       std::string_view text);

// True while `pid` runs: neither gone nor a zombie (an orphan's zombie is
// reaped by PID 1 only after a while here, and runs nothing).
#ifndef _WIN32
bool process_running(pid_t pid);
#endif

// ---- assertions --------------------------------------------------------------

struct CaseFailure {
    std::string case_name;
    // Each must appear in the case's failure report.
    std::vector<std::string> phrases;
    // None may appear in it.
    std::vector<std::string> absent = {};
};

// All fourteen cases ran; exactly those named in `failures` failed, each with
// its phrases; the exit code is 101 when any failed and 0 otherwise.
testing::AssertionResult suite_outcome_is(const SuiteRun& run, const std::vector<CaseFailure>& failures);

// Exactly the cases in `names` ran, in the suite's order, and all passed.
testing::AssertionResult only_these_passed(const SuiteRun& run, const std::vector<std::string>& names);

}  // namespace golden_self
