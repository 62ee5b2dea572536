/*
 * Turns environment variables into one judged set of options, or into a one-line reason to refuse
 * the run. read_suite_options works on any lookup function; process_suite_options runs it once on
 * the real environment and keeps the answer, which suite_options hands out in a form that is
 * usable even after a refusal. Separately, a GoogleTest listener gathers properties recorded under
 * a shared key prefix as tests end, and prints them when the program ends. The help text describes
 * the same variables.
 */
#include "suite_options.hpp"

#include "bless.hpp"
#include "mismatch_report.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace golden_live {

namespace {

// Both blessed_property and the listener's OnTestEnd use this prefix; a key that starts otherwise
// is left out of the final list without an error.
constexpr std::string_view kBlessedKey = "blessed:";

// Empty when the switch is well formed.
std::string read_switch(const EnvLookup& env, const std::string& name, bool& on) {
    const auto value = env(name);
    // Set before the value is judged, so a refused value such as "yes" leaves the switch off and
    // comes back as the error text.
    on = value && *value == "1";
    if (!value || value->empty() || *value == "0" || *value == "1") return {};
    return name + " must be 1 (on) or 0 or empty (off), got '" + cut_for_report(*value, 200) + "'";
}

// Whatever is not listed here counts as set: "False" is lowered and does not count, but "no" does.
bool ci_is_set(const std::optional<std::string>& value) {
    if (!value || value->empty() || *value == "0") return false;
    std::string lower = *value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower != "false";
}

// A time limit in whole seconds; sets `error` when `text` is none.
std::chrono::seconds read_seconds(const std::string& name, const std::string& text, std::string& error) {
    // "-5", "+5" and "1.5" fail this check, skip the loop and keep `seconds` at 0, which is the
    // first error below. Empty text passes the check but ends at 0 as well.
    const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    long long seconds = 0;
    for (std::size_t i = 0; digits && i < text.size(); ++i) {
        // The value sticks at kMaxTimeLimitSeconds + 1, so a text of any length cannot overflow:
        // the largest step is 1000000000 * 10 + 9. "9999999999" ends as 1000000000 and gets the
        // range error, while "007" is 7.
        seconds = std::min(seconds * 10 + (text[i] - '0'), kMaxTimeLimitSeconds + 1);
    }
    if (seconds <= 0) {
        error = name + " must be a whole number of seconds above 0, got '" + cut_for_report(text, 200) + "'";
    } else if (seconds > kMaxTimeLimitSeconds) {
        error = name + " must be a whole number of seconds from 1 to " + std::to_string(kMaxTimeLimitSeconds) +
                ", got '" + cut_for_report(text, 200) + "'";
    }
    // After an error this is 0 or the capped value, so the caller must look at `error` first.
    return std::chrono::seconds(seconds);
}

}  // namespace

std::optional<std::string> ci_marker(const EnvLookup& env) {
    for (const std::string_view marker : kCiMarkers) {
        const std::string name(marker);
        if (const auto value = env(name); ci_is_set(value)) return name + "=" + cut_for_report(*value, 200);
    }
    return std::nullopt;
}

// The first failure returns at once and may leave the options half filled, so they count only
// while `error` is empty.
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
    // Needs the switches read first: the markers are looked up only when blessing is on, so a CI
    // run without it is not refused.
    if (const auto ci = options.bless ? ci_marker(env) : std::nullopt) {
        result.error = "GOLDEN_LIVE_BLESS=1 is refused while " + *ci +
                       ": a blessing CI job would turn every regression green; bless on your machine";
        return result;
    }
    // The order is the precedence: the first variable that is not empty settles the limit. With
    // GOLDEN_LIVE_TIMEOUT=30 and a default of 600 the limit is 30 seconds. A malformed first value
    // is refused and does not fall through to the default.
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
    // A function-local static is initialised once, even if several threads call, so a variable
    // changed later has no effect.
    static const SuiteOptionsOrError judged = read_suite_options(process_env());
    return judged;
}

const SuiteOptions& suite_options() noexcept {
    static const SuiteOptions defaults;
    const SuiteOptionsOrError& judged = process_suite_options();
    // One bad variable drops the good ones too: with GOLDEN_LIVE_KEEP=1 and a malformed time
    // limit, `keep` reads false here.
    return judged.error.empty() ? judged.options : defaults;
}

std::string blessed_property(const std::string& path) { return std::string(kBlessedKey) + path; }

namespace {

class BlessedFilesListener : public testing::EmptyTestEventListener {
public:
    // Copies the strings out, because GoogleTest clears a test's result before it runs that test
    // again under --gtest_repeat.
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
    // A set, so a file blessed in several iterations is counted and listed once, in sorted order.
    // The vector below keeps arrival order and repeats.
    std::set<std::string> files_;
    std::vector<std::string> not_blessed_;
};

}  // namespace

std::unique_ptr<testing::TestEventListener> blessed_files_listener() {
    return std::make_unique<BlessedFilesListener>();
}

namespace {

// `words` joined by ", " in lines of at most `width` bytes, each line
// starting with `indent`.
std::string wrapped(const std::vector<std::string>& words, const std::string& indent, std::size_t width) {
    // With a two-space indent and width 10, the words ab, cd, ef give "  ab, cd," (9 bytes);
    // adding " ef" would make 12, so "  ef" starts a new line. The comma is counted as part of its
    // word.
    std::string text;
    std::string line = indent;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string word = words[i] + (i + 1 < words.size() ? "," : "");
        // The first test keeps a line from being flushed while it holds only the indent; a word
        // wider than the limit therefore gets a line to itself and runs over.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
            text += line + "\n";
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
    }
    return text + line + "\n";
}

}  // namespace

std::string suite_help(const std::string& default_tool) {
    // Taken from kCiMarkers, so a new marker shows up in the help by itself. The other facts are
    // typed into the text, such as the limit 999999999, and have to be changed along with the
    // code.
    const std::vector<std::string> markers(std::begin(kCiMarkers), std::end(kCiMarkers));
    return "\n"
           "golden_live, the golden tests of `yarv live`:\n"
           "  WORD...                  run the cases whose full name (live.<case>) contains a WORD,\n"
           "                           such as pick_spec or live.golden_list_empty; a WORD that\n"
           "                           selects no case is refused\n"
           "Environment:\n"
           "  YARV_BINARY=<path>       the yarv to test: absolute, relative to the current directory, or a\n"
           "                           bare name looked up on PATH (each fixed once, at start; on\n"
           "                           Windows with each PATHEXT extension, so yarv finds yarv.exe);\n"
           "                           a path that is not UTF-8, or (not on Windows) holds a backslash,\n"
           "                           is refused: the settings file of each case could not name it;\n"
           "                           unset: the yarv of this build,\n"
           "                           " +
           default_tool +
           "\n"
           "                           Before the first case the run prints\n"
           "                           [   TOOL   ] <path> (<where it came from>) and records both in\n"
           "                           the report (--gtest_output) as the properties tool and tool_source\n"
           "  GOLDEN_LIVE_BLESS=1      rewrite golden files that differ with what the tool did, for each\n"
           "                           case that passes all its other checks, and list them at the end\n"
           "                           (review the diff); refused where a CI service's variable is set\n"
           "                           to anything but empty, 0 or false:\n" +
           wrapped(markers, "                             ", 100) +
           "  GOLDEN_LIVE_KEEP=1       keep the sandbox of a failed case and print its path\n"
           "  GOLDEN_LIVE_TIMEOUT=<s>  kill a tool run after <s> whole seconds (1 to 999999999) and fail\n"
           "                           its case; unset or empty: GOLDEN_LIVE_DEFAULT_TIMEOUT, which CTest\n"
           "                           sets below its own time-out, else no limit\n"
           "  (BLESS and KEEP take 1, or 0 or empty for off; other values are refused)\n"
           "Refused with one line and 101, although listed above: --gtest_throw_on_failure,\n"
           "  --gtest_break_on_failure, --gtest_catch_exceptions=0, --gtest_stream_result_to and their\n"
           "  GTEST_* variables (each would end the run in an abort or a trap, before its report and with\n"
           "  a sandbox left)\n"
           "Exit status:\n"
           "  0    every selected case passed (also for --help and --gtest_list_tests)\n"
           "  101  a case failed, no case was selected, or the command line or a variable was refused\n"
           "  129, 130, 131, 143  stopped by SIGHUP, SIGINT (Ctrl-C), SIGQUIT or SIGTERM (the tool's\n"
           "       group killed, its sandbox removed); on Windows 130 for Ctrl-C and Ctrl-Break\n"
           "  141  its output was closed (golden_live | head), ended as a stop is; 128 + n for another\n"
           "       signal n from outside the tool that would end the suite\n"
           "A case is passed or failed, never skipped: a case not run after a stop signal fails.\n";
}

}  // namespace golden_live
