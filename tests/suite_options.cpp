#include "suite_options.hpp"

#include "bless.hpp"
#include "mismatch_report.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace golden_live {

namespace {

constexpr std::string_view kBlessedKey = "blessed:";

// Empty when the switch is well formed.
std::string read_switch(const EnvLookup& env, const std::string& name, bool& on) {
    const auto value = env(name);
    on = value && *value == "1";
    if (!value || value->empty() || *value == "0" || *value == "1") return {};
    return name + " must be 1 (on) or 0 or empty (off), got '" + cut_for_report(*value, 200) + "'";
}

bool ci_is_set(const std::optional<std::string>& value) {
    if (!value || value->empty() || *value == "0") return false;
    std::string lower = *value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower != "false";
}

// A time limit in whole seconds; sets `error` when `text` is none.
std::chrono::seconds read_seconds(const std::string& name, const std::string& text, std::string& error) {
    const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    long long seconds = 0;
    for (std::size_t i = 0; digits && i < text.size(); ++i) {
        seconds = std::min(seconds * 10 + (text[i] - '0'), kMaxTimeLimitSeconds + 1);
    }
    if (seconds <= 0) {
        error = name + " must be a whole number of seconds above 0, got '" + cut_for_report(text, 200) + "'";
    } else if (seconds > kMaxTimeLimitSeconds) {
        error = name + " must be a whole number of seconds from 1 to " + std::to_string(kMaxTimeLimitSeconds) +
                ", got '" + cut_for_report(text, 200) + "'";
    }
    return std::chrono::seconds(seconds);
}

}  // namespace

SuiteOptionsOrError read_suite_options(const EnvLookup& env) {
    SuiteOptionsOrError result;
    SuiteOptions& options = result.options;
    for (const auto& [name, flag] : {std::pair{"GOLDEN_LIVE_BLESS", &options.bless},
                                     std::pair{"GOLDEN_LIVE_KEEP", &options.keep}}) {
        if (std::string error = read_switch(env, name, *flag); !error.empty()) {
            result.error = std::move(error);
            return result;
        }
    }
    if (const auto ci = env("CI"); options.bless && ci_is_set(ci)) {
        result.error = "GOLDEN_LIVE_BLESS=1 is refused while CI=" + cut_for_report(*ci, 200) +
                       ": a blessing CI job would turn every regression green; bless on your machine";
        return result;
    }
    for (const char* name : {"GOLDEN_LIVE_TIMEOUT", "GOLDEN_LIVE_DEFAULT_TIMEOUT"}) {
        const auto value = env(name);
        if (!value || value->empty()) continue;
        const auto seconds = read_seconds(name, *value, result.error);
        if (!result.error.empty()) return result;
        options.time_limit = seconds;
        options.time_limit_source = name;
        break;
    }
    return result;
}

const SuiteOptionsOrError& process_suite_options() {
    static const SuiteOptionsOrError judged = read_suite_options(process_env());
    return judged;
}

const SuiteOptions& suite_options() noexcept {
    static const SuiteOptions defaults;
    const SuiteOptionsOrError& judged = process_suite_options();
    return judged.error.empty() ? judged.options : defaults;
}

std::string blessed_property(const std::string& path) { return std::string(kBlessedKey) + path; }

namespace {

class BlessedFilesListener : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult& result = *info.result();
        for (int i = 0; i < result.test_property_count(); ++i) {
            const std::string_view key = result.GetTestProperty(i).key();
            if (key.substr(0, kBlessedKey.size()) == kBlessedKey) files_.emplace(result.GetTestProperty(i).value());
            if (key == kNotBlessedKey) not_blessed_.emplace_back(result.GetTestProperty(i).value());
        }
    }

    // GoogleTest's summary is printed at the end of the last iteration, so
    // this comes after it.
    void OnTestProgramEnd(const testing::UnitTest&) override {
        std::cout << "[==========] golden files blessed in this run: " << files_.size()
                  << (files_.empty() ? "\n" : " (review the diff before committing)\n");
        for (const auto& file : files_) std::cout << "[  BLESSED ] " << file << "\n";
        // A case that did not pass as a whole wrote nothing.
        for (const auto& line : not_blessed_) std::cout << "[          ] " << line << "\n";
        std::cout << std::flush;
    }

private:
    std::set<std::string> files_;
    std::vector<std::string> not_blessed_;
};

}  // namespace

std::unique_ptr<testing::TestEventListener> blessed_files_listener() {
    return std::make_unique<BlessedFilesListener>();
}

std::string suite_help(const std::string& default_tool) {
    return "\n"
           "golden_live, the golden tests of `yarv live`:\n"
           "  WORD...                  run the cases whose full name (live.<case>) contains a WORD,\n"
           "                           such as pick_spec or live.golden_list_empty\n"
           "Environment:\n"
           "  YARV_BINARY=<path>       the yarv to test: absolute, relative to the current directory, or a\n"
           "                           bare name looked up on PATH (each fixed once, at start; on\n"
           "                           Windows with each PATHEXT extension, so yarv finds yarv.exe);\n"
           "                           a value that is not UTF-8 names the file its bytes name;\n"
           "                           unset: the yarv of this build,\n"
           "                           " +
           default_tool +
           "\n"
           "  GOLDEN_LIVE_BLESS=1      rewrite golden files that differ with what the tool did, for each\n"
           "                           case that passes all its other checks, and list them at the end\n"
           "                           (review the diff); refused when CI is set\n"
           "  GOLDEN_LIVE_KEEP=1       keep the sandbox of a failed case and print its path\n"
           "  GOLDEN_LIVE_TIMEOUT=<s>  kill a tool run after <s> whole seconds (1 to 999999999) and fail\n"
           "                           its case; unset or empty: GOLDEN_LIVE_DEFAULT_TIMEOUT, which CTest\n"
           "                           sets below its own time-out, else no limit\n"
           "  (BLESS and KEEP take 1, or 0 or empty for off; other values are refused)\n"
           "Exit status:\n"
           "  0    every selected case passed (also for --help and --gtest_list_tests)\n"
           "  101  a case failed, no case was selected, or the command line or a variable was refused\n"
           "  130, 143  stopped by SIGINT or SIGTERM (the tool's group killed, its sandbox removed)\n"
           "A case is passed or failed, never skipped: a case not run after a stop signal fails.\n";
}

}  // namespace golden_live
