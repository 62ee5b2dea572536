// golden_live: the golden tests of `yarv live`. Each case makes a throw-away
// home, writes the fixtures of its scenario, runs the tool once and judges
// what it did.

#include "golden_live.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <platform/environment.hpp>
#include <platform/errors.hpp>
#include <platform/files.hpp>
#include <platform/rerun_line.hpp>
#include <platform/stop.hpp>
#include <platform/text_view.hpp>

#include "bless.hpp"
#include "build_paths.hpp"
#include "gate.hpp"
#include "golden_files.hpp"
#include "mismatch_report.hpp"
#include "suite_options.hpp"
#include "tool_locator.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::TextView;

namespace golden_live {

// ============================================================================
// Support: files and settings read from the environment
// ============================================================================

namespace {

// "<what>: No such file or directory (os error 2)", as a case reports it.
[[noreturn]] void fail_with_os_error(const std::string& what, std::error_code error) {
    throw std::runtime_error(what + ": " + platform::describe_os_error(error));
}

// One write that creates or truncates the file; `exclusive` refuses an
// existing file.
void write_file(const fs::path& path, std::string_view bytes, bool exclusive = false) {
    try {
        platform::write_file(path, bytes,
                             exclusive ? platform::WriteMode::create_new : platform::WriteMode::create_or_truncate);
    } catch (const std::system_error& error) {
        fail_with_os_error("cannot write " + path.string(), error.code());
    }
}

// Throws "Failed to read <path>: <why>"; never waits on what stands there.
std::string read_file(const fs::path& path) { return read_golden_file(path); }

bool bless_mode() { return suite_options().bless; }
bool keep_mode() noexcept { return suite_options().keep; }

void announce_blessed(const fs::path& path) {
    const std::string shown = report_text(path.string());
    std::cout << "[  BLESSED ] " << shown << std::endl;
    testing::Test::RecordProperty(blessed_property(shown), shown);
}

}  // namespace

// ============================================================================
// Support: the sandbox
// ============================================================================

Sandbox::~Sandbox() {
    if (dir_.path().empty()) return;  // moved from
    const bool failed = std::uncaught_exceptions() > 0 || testing::Test::HasFailure();
    // A stopped suite leaves nothing behind, kept sandboxes included.
    if (failed && keep_mode() && platform::stop_signal() == 0) {
        dir_.keep();
        std::cout << "[     KEPT ] sandbox of the failed case: " << dir_.path().string() << std::endl;
        return;
    }
    const std::string path = dir_.path().string();
    const platform::TreeRemoval removal = dir_.remove_leaving_mounts();
    // What is mounted there lies outside the sandbox: left whole, and the
    // case fails, also when an exception is leaving it.
    for (const auto& mount : removal.mounts) ADD_FAILURE() << "the tool left a mount at " << escape_bytes(mount.string());
    if (removal.error) {
        std::cerr << "golden_live: cannot remove the sandbox " << path << ": "
                  << platform::describe_os_error(removal.error) << std::endl;
    }
}

std::string settings_json_text(std::string_view tool_path) {
    // Taken whole up to the first byte that needs a change: most paths have none.
    const auto changed = std::find_if(tool_path.begin(), tool_path.end(), [](char c) {
        return c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20;
    });
    std::string path(tool_path.begin(), changed);
    for (const char c : tool_path.substr(path.size())) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            path += '/';
        } else if (c == '"') {
            // Left raw, a quote or control byte would make the file invalid JSON.
            path += "\\\"";
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            path += escaped;
        } else {
            path += c;
        }
    }
    return R"({"env":{"YARV":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

Sandbox setup_sandbox() {
    // A stopped suite makes no more sandboxes.
    platform::throw_if_interrupted();
    Sandbox sandbox(platform::TempDir::create("golden_live-"));
    const fs::path claude = sandbox.root() / ".claude";
    fs::create_directories(claude);
    write_file(claude / "settings.json", settings_json_text(tool_path()), /*exclusive=*/true);
    return sandbox;
}

// ============================================================================
// Support: running the tool
// ============================================================================

const ToolChoice& tool_choice() {
    static const ToolChoice choice = [] {
        const EnvLookup env = process_env();
        std::error_code ec;
        return choose_tool(env("YARV_BINARY"), default_tool(), text_of_path(fs::current_path(ec)),
                           env("PATH"), host_path_rules(env("PATHEXT")));
    }();
    return choice;
}

std::string tool_path() { return tool_choice().path; }

platform::Command live_command(const fs::path& home) {
    platform::Command command;
    command.program = tool_path();
    command.args.push_back("live");
    const std::string home_text = platform::path_text(home);
    command.env_overrides = {
        {"HOME", home_text},
        {"USERPROFILE", home_text},
        {"QIV_HOME", platform::path_text(home / ".qiv")},
    };
    return command;
}

std::string crash_text(const ToolRun& run) { return run.end.crash_text(); }

namespace {

// "\nleft running by the tool: pid 4242 (sleep 600); ended", one line each.
std::string left_running_text(const std::vector<platform::LeftProcess>& left) {
    std::string text;
    for (const auto& process : left) {
        text += "\nleft running by the tool: pid " + std::to_string(process.pid) + " (" +
                cut_for_report(process.command, 200) + "); ended";
    }
    return text;
}

// The first and the last bytes of a capture that may be a GiB long.
std::string head_and_tail(std::string_view bytes) {
    constexpr std::size_t kShown = 1000;
    if (bytes.size() <= 2 * kShown) return "\"" + cut_for_report(bytes, 2 * kShown) + "\"";
    return "\"" + cut_for_report(bytes.substr(0, kShown), kShown) + "\" ... \"" +
           cut_for_report(bytes.substr(bytes.size() - kShown), kShown) + "\" (" + std::to_string(bytes.size()) +
           " bytes kept)";
}

}  // namespace

RunFailed::RunFailed(const std::string& head, const std::string& rerun)
    : std::runtime_error(head + "\n" + rerun), head_(head), rerun_(rerun) {}

RunNotJudged::RunNotJudged(const std::string& head, const std::string& rerun, std::string reason)
    : RunFailed(head, rerun), reason_(std::move(reason)) {}

std::string run_failure_text(std::string_view failure_text, const std::system_error& error,
                             std::string_view program) {
    // std::system_error puts its own text of the code after the runner's words.
    std::string_view words = error.what();
    const std::string tail = ": " + error.code().message();
    if (words.ends_with(tail)) words.remove_suffix(tail.size());
    std::string text = std::string(failure_text) + ": " + platform::describe_os_error(error.code());
    // A plain failed start or wait says no more than the OS error; anything
    // else (a batch file refused, a pipe that could not be read) must not
    // read like it.
    if (words == "cannot start " + std::string(program) || words.starts_with("cannot wait for ")) return text;
    return text + "; " + cut_for_report(words, 1000);
}

ToolRun run_tool(platform::Command command, std::string_view failure_text) {
    const SuiteOptions& options = suite_options();
    const auto limit = options.time_limit;
    if (limit) command.time_limit = *limit;
    std::error_code no_cwd;
    const std::string rerun = "rerun: " + platform::rerun_line(command, fs::current_path(no_cwd));
    const GoldenWatch golden_files(golden_files_of_running_case(golden_dir()));
    platform::Output output;
    try {
        output = platform::run(command);
    } catch (const std::system_error& error) {
        throw RunFailed(run_failure_text(failure_text, error, command.program) + "; tool path: \"" +
                            escape_bytes(command.program) + "\"",
                        rerun);
    } catch (const platform::Interrupted& stopped) {
        throw RunFailed(stopped.what(), rerun);
    }
    // A run that was ended has no outcome to judge: the case fails with what
    // the tool wrote until then.
    const auto ended = [&](const std::string& why, const std::string& shown_output) {
        return RunNotJudged(
            std::string(failure_text) + ": " + why + shown_output + left_running_text(output.left_running), rerun,
            "the run was ended: " + why);
    };
    const auto so_far = [&] {
        return "; stdout so far: \"" + cut_for_report(output.stdout_bytes, 2000) + "\"; stderr so far: \"" +
               cut_for_report(output.stderr_bytes, 2000) + "\"";
    };
    if (!output.signals_sent.empty()) {
        std::string names;
        for (std::size_t i = 0; i < output.signals_sent.size(); ++i) {
            if (i > 0) names += i + 1 == output.signals_sent.size() ? " and " : ", ";
            names += platform::signal_name(output.signals_sent[i]);
        }
        // The suite went on as if nothing came: a tool must not signal the
        // agents it finds live, and the suite is the one some fixtures name.
        const std::string why = "the tool sent " + names +
                                " to the suite's own process (its parent, and the live agent some fixtures name)";
        throw RunNotJudged(std::string(failure_text) + ": " + why + so_far() + left_running_text(output.left_running),
                           rerun, why);
    }
    if (output.over_limit) {
        const bool out = *output.over_limit == platform::StreamId::out;
        const platform::Bytes& over = out ? output.stdout_bytes : output.stderr_bytes;
        const platform::Bytes& other = out ? output.stderr_bytes : output.stdout_bytes;
        throw ended("the tool wrote more than " + std::to_string(command.output_limit) + " bytes to " +
                        (out ? "stdout" : "stderr") + "; it was ended",
                    std::string("; ") + (out ? "stdout" : "stderr") + ": " + head_and_tail(over) + "; " +
                        (out ? "stderr" : "stdout") + " so far: \"" + cut_for_report(other, 2000) + "\"");
    }
    if (output.end.stopped) {
        throw ended("the tool was stopped by " + platform::signal_name(output.end.signal.value_or(0)) +
                        ", which nothing here would ever undo; it was ended",
                    so_far());
    }
    if (output.timed_out) {
        throw ended("timed out after " + std::to_string(limit->count()) + " s (" + options.time_limit_source + ")", so_far());
    }
    if (const auto changed = golden_files.first_changed()) {
        const std::string why = "the tool changed the golden file " + changed->string() + " while it ran";
        throw RunNotJudged(std::string(failure_text) + ": " + why, rerun, why);
    }
    return ToolRun{output.end.exit_code(),        std::move(output.stdout_bytes), std::move(output.stderr_bytes),
                   output.end,                    output.output_held_open,        rerun,
                   std::move(output.left_running)};
}

namespace {

// report_text leaves printable ASCII, line feeds and tabs as they are. Most
// traces are just that, and walking them a character at a time is most of a
// passing case's own work in a debug build.
std::string fit_for_report(std::string text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0, size = text.size(); i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (byte >= 0x7F || (byte < 0x20 && byte != '\n' && byte != '\t')) return report_text(text);
    }
    return text;
}

// The running case's run trace, kept by the case's wrapper while it runs
// the case; nullptr elsewhere.
thread_local std::string* kept_run_trace = nullptr;

// Keeps the text of a run trace that an exception unwinds, for the wrapper
// to show with the report of that exception.
class KeepRunTrace {
public:
    explicit KeepRunTrace(std::string& kept) noexcept : outer_(kept_run_trace) { kept_run_trace = &kept; }
    KeepRunTrace(const KeepRunTrace&) = delete;
    KeepRunTrace& operator=(const KeepRunTrace&) = delete;
    ~KeepRunTrace() { kept_run_trace = outer_; }

private:
    std::string* outer_;
};

// Shown with any failure that follows the run, so no second run is needed
// to see what the tool did, nor to find out how to repeat it. An exception
// that unwinds it leaves its text to the case's wrapper, which reports the
// exception with it.
class RunTrace {
public:
    explicit RunTrace(std::string text)
        : text_(std::move(text)), trace_(__FILE__, __LINE__, text_), exceptions_(std::uncaught_exceptions()) {}
    RunTrace(const RunTrace&) = delete;
    RunTrace& operator=(const RunTrace&) = delete;
    ~RunTrace() {
        if (std::uncaught_exceptions() > exceptions_ && kept_run_trace != nullptr) *kept_run_trace = text_;
    }

private:
    std::string text_;
    testing::ScopedTrace trace_;
    int exceptions_;
};

}  // namespace

std::string sandbox_note() {
    if (!keep_mode()) {
        return "the sandbox is removed when the case ends; GOLDEN_LIVE_KEEP=1 keeps a failed case's sandbox";
    }
    if (platform::stop_signal() != 0) return "the sandbox is removed when the case ends: a stopped suite keeps none";
    return {};
}

std::string run_trace_text(const ToolRun& run) {
    constexpr std::size_t kLimit = 1500;
    const std::string crash = crash_text(run);
    std::string text = !crash.empty() ? "the tool was " + crash
                                            : "the tool exited with " + std::to_string(run.exit_code);
    text += "; stderr: \"" + cut_for_report(run.stderr_bytes, kLimit) + "\"";
    text += "; stdout: \"" + cut_for_report(run.stdout_bytes, kLimit) + "\"";
    if (run.output_held_open) {
        text += "\nanother process still held the tool's output open when it exited; output after that is not "
                "captured";
    }
    text += left_running_text(run.left_running);
    text += "\n" + run.rerun;
    if (const std::string note = sandbox_note(); !note.empty()) text += "\n" + note;
    return fit_for_report(std::move(text));
}

namespace {

RunTrace trace_run(const ToolRun& run) { return RunTrace(run_trace_text(run)); }

}  // namespace

// ============================================================================
// Support: golden files
// ============================================================================

fs::path golden_dir() { return fs::path(configured_golden_dir()); }

std::int32_t parse_exit_code(std::string_view text) {
    const std::string_view trimmed = platform::trim_unicode_whitespace(text);
    if (trimmed.empty()) throw std::runtime_error("cannot parse integer from empty string");
    std::string_view digits = trimmed;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::runtime_error("invalid digit found in string");
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) break;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error("number too large to fit in target type");
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        throw std::runtime_error("number too small to fit in target type");
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t golden_exit_code(std::string_view golden_name) {
    const fs::path path = golden_dir() / (std::string(golden_name) + ".exitcode");
    const std::string text = read_file(path);
    if (!platform::is_valid_utf8(text)) {
        throw std::runtime_error("Failed to read " + path.string() + ": stream did not contain valid UTF-8");
    }
    try {
        return parse_exit_code(text);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("golden exit code in " + path.string() + " is not a 32-bit integer: " + error.what());
    }
}

std::string golden_stdout(std::string_view golden_name) {
    return read_file(golden_dir() / (std::string(golden_name) + ".stdout"));
}

namespace {

// A golden file that is not there yet is most often a new case: say how to
// make it.
template <typename Read>
auto read_golden(const fs::path& path, Read read) {
    try {
        return read();
    } catch (const std::runtime_error& error) {
        std::error_code ignored;
        // Under bless the file is missing only because the run was not recorded.
        if (bless_mode() || fs::exists(path, ignored) || ignored) throw;
        throw std::runtime_error(std::string(error.what()) +
                                 "; to create it from what the tool did, run the suite with GOLDEN_LIVE_BLESS=1");
    }
}

// A golden exit code as the run must meet it. A run that a signal ended
// has no exit code, so it meets none, not even a golden -1.
struct ExpectedExitCode {
    std::int32_t code;
    std::string run_crash;  // crash_text of the run; empty when it exited on its own
};

bool operator==(std::int32_t received, const ExpectedExitCode& expected) {
    return expected.run_crash.empty() && received == expected.code;
}

void PrintTo(const ExpectedExitCode& expected, std::ostream* os) {
    *os << expected.code;
    if (!expected.run_crash.empty()) *os << ", which a run " << expected.run_crash << " never meets";
}

// Under GOLDEN_LIVE_BLESS=1, the running case's blessing; nullptr otherwise.
CaseBlessing* blessing() { return bless_mode() ? running_case_blessing() : nullptr; }

std::string crash_reason(const ToolRun& run) { return "the tool was " + crash_text(run); }

// The golden exit code. Under GOLDEN_LIVE_BLESS=1 a differing or missing file
// is expected to hold what the tool did, and the case holds that rewrite
// until it has passed; a run that a signal ended meets the file as it is.
ExpectedExitCode expected_exit_code(const ToolRun& run, std::string_view golden_name) {
    const fs::path path = golden_dir() / (std::string(golden_name) + ".exitcode");
    CaseBlessing* const bless = blessing();
    const std::string crash = crash_text(run);
    if (bless == nullptr || !crash.empty()) {
        if (bless != nullptr) bless->withhold(path, crash_reason(run));
        return {read_golden(path, [&] { return golden_exit_code(golden_name); }), crash};
    }
    std::optional<std::int32_t> recorded;
    try {
        recorded = golden_exit_code(golden_name);
    } catch (const std::runtime_error&) {
    }
    if (recorded != run.exit_code) bless->hold(path, std::to_string(run.exit_code) + "\n");
    return {run.exit_code, {}};
}

struct GoldenBytes {
    fs::path path;
    std::string bytes;
};

// The golden stdout, blessed as the exit code is.
GoldenBytes expected_stdout(const ToolRun& run, std::string_view golden_name) {
    GoldenBytes golden{golden_dir() / (std::string(golden_name) + ".stdout"), {}};
    CaseBlessing* const bless = blessing();
    const bool crashed = !crash_text(run).empty();
    if (bless != nullptr && crashed) bless->withhold(golden.path, crash_reason(run));
    if (bless != nullptr && !crashed) {
        // A file that cannot be read is rewritten, as a missing one is.
        const GoldenFileState recorded = golden_file_state(golden.path);
        const bool same = recorded.readable && recorded.content == run.stdout_bytes;
        if (!same) {
            golden.bytes = run.stdout_bytes.str();
            bless->hold(golden.path, golden.bytes);
            return golden;
        }
    }
    golden.bytes = read_golden(golden.path, [&] { return golden_stdout(golden_name); });
    return golden;
}

// The line that records what the tool did as the running case's golden
// files, for a change made on purpose.
std::string bless_line() {
    const testing::TestInfo* const info = testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return {};
    platform::Command command;
    command.program = testing::internal::GetArgvs().front();
    command.args.push_back(std::string(info->test_suite_name()) + "." + info->name());
    // The tool judged, named: the caller's shell may not have YARV_BINARY.
    command.env_overrides = {{"YARV_BINARY", tool_path()}, {"GOLDEN_LIVE_BLESS", "1"}};
    std::error_code no_cwd;
    return "\na change made on purpose is recorded with: " +
           platform::rerun_line(command, fs::current_path(no_cwd));
}

testing::AssertionResult same_bytes(const char* received_expr, const char* expected_expr,
                                    std::string_view received, const GoldenBytes& expected) {
    if (received == expected.bytes) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "Expected equality of " << received_expr << " and " << expected_expr
                                       << "\n"
                                       << describe_byte_mismatch(received, expected.bytes, expected.path.string())
                                       << report_text(bless_line());
}

// Lines after an exit-code mismatch: the golden file that holds the
// expected value and, unless a signal ended the run (never recorded), the
// line that records the new one.
std::string golden_exit_code_note(const ToolRun& run, std::string_view golden_name) {
    const fs::path path = golden_dir() / (std::string(golden_name) + ".exitcode");
    std::string note = "\ngolden file: " + path.string();
    if (crash_text(run).empty()) note += bless_line();
    return report_text(note);
}

}  // namespace

// ============================================================================
// Support: timestamps and the pick-spec fixtures
// ============================================================================

Instant now_utc() {
    const Instant now = std::chrono::system_clock::now();
    if (now < Instant{}) throw std::runtime_error("the system clock is set before 1970-01-01");
    return now;
}

std::string format_timestamp(Instant instant) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(instant);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return text;
}

std::string single_agent_roster() {
    return R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})";
}

std::string three_agent_roster(Instant now) {
    using std::chrono::days;
    using std::chrono::hours;
    const std::string doyle = format_timestamp(now - hours(3));
    const std::string todlando = format_timestamp(now - days(1));
    const std::string deployah = format_timestamp(now - days(5));
    return R"({"version":2,"ids":[{"id":"deployah","last_active":")" + deployah +
           R"("},{"id":"doyle","last_active":")" + doyle + R"("},{"id":"todlando","last_active":")" + todlando +
           R"("}],"last_used":"doyle"})";
}

std::string session_record(std::string_view agent_id, long pid) {
    return R"({"yarv_id":")" + std::string(agent_id) + R"(","started":"2026-05-10T14:00:00Z","mode":"test","pid":)" +
           std::to_string(pid) +
           R"(,"session_id":"sess-1","state":"live","parent_pid":null,"parent_id":null,"agent_id":null,"cwd":null})";
}

void write_agent_session(const fs::path& home, std::string_view agent_id) {
    const fs::path session = home / ".qiv/yarvery" / agent_id;
    fs::create_directories(session);
    write_file(session / "ready", "");
    write_file(session / "info.json", session_record(agent_id, static_cast<long>(platform::current_process_id())));
}

namespace {

fs::path make_repo(const Sandbox& sandbox) {
    const fs::path repo = sandbox.root() / "repo";
    fs::create_directories(repo);
    return repo;
}

void write_roster(const fs::path& repo, std::string_view text) {
    fs::create_directories(repo / ".claude");
    write_file(repo / ".claude/LIVE_AGENT_IDS.json", text);
}

}  // namespace

// ---- reading the pick-spec document ----------------------------------------

const json& member(const json& value, const char* key) {
    static const json null_value;
    if (!value.is_object()) return null_value;
    const auto it = value.find(key);
    return it == value.end() ? null_value : *it;
}

bool has_member(const json& value, const char* key) { return value.is_object() && value.contains(key); }

namespace {

// "an array", "a string", "null".
std::string kind_of(const json& value) {
    const std::string name = value.type_name();
    if (value.is_null()) return name;
    return (name.front() == 'a' || name.front() == 'o' ? "an " : "a ") + name;
}

}  // namespace

std::string member_note(const json& value, std::string_view whose, const char* key, json::value_t wanted) {
    const std::string name = "\"" + std::string(key) + "\"";
    if (!value.is_object()) {
        return name + " is absent: " + std::string(whose) + " is " + kind_of(value) + ", not an object";
    }
    const auto it = value.find(key);
    if (it == value.end()) return name + " is absent from " + std::string(whose);
    if (it->type() == wanted) return {};
    return name + " is of the wrong type: " + kind_of(*it) + ", not " + kind_of(json(wanted));
}

DocumentError::DocumentError(const std::string& what) : std::runtime_error("parse error: " + what) {}

json parse_document(std::string_view decoded_stdout) {
    const std::string_view text = platform::trim_unicode_whitespace(decoded_stdout);
    // The reader takes a NUL for the end of its input and skips a leading
    // byte order mark; neither may hide what follows or precedes a value.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        throw DocumentError("a NUL byte at offset " + std::to_string(nul) +
                            " of the trimmed output; only white space may surround the JSON value");
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        throw DocumentError("the output starts with a byte order mark (U+FEFF), which is not white space");
    }
    // Parsing and freeing are iterative, but other operations on a value
    // recurse; no pick-spec document comes near this depth.
    const json::parser_callback_t depth_guard = [](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= kMaxDocumentDepth) {
            throw DocumentError("the JSON value is nested deeper than " + std::to_string(kMaxDocumentDepth) +
                                " levels");
        }
        return true;
    };
    return json::parse(text.begin(), text.end(), depth_guard);
}

Answer read_answer(std::string_view decoded_stdout) {
    try {
        return {parse_document(decoded_stdout), {}};
    } catch (const DocumentError& error) {
        return {json(), report_text(error.what())};
    } catch (const json::exception& error) {
        // A syntax error, or a number beyond a double (1e999). The reader
        // quotes what it last read, which may be most of the output.
        return {json(), bounded_text(error.what())};
    }
}

std::string description_of(const json& option) {
    const json& value = member(option, "description");
    if (!has_member(option, "description")) {
        throw std::runtime_error("missing value: the option's description is absent");
    }
    if (!value.is_string()) {
        throw std::runtime_error("missing value: the option's description is not a string (got " +
                                 render_json(value) + ")");
    }
    return value.get<std::string>();
}

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A note as a further line of a check's message; nothing when it is empty.
std::string next_line(const std::string& note) { return note.empty() ? note : "\n" + note; }

std::string string_note(const json& value, std::string_view whose, const char* key) {
    return member_note(value, whose, key, json::value_t::string);
}

std::string options_note(const json& doc) { return member_note(doc, "the document", "options", json::value_t::array); }

// Every label received beside those expected, for a check of one label:
// options out of order show as such, not as one wrong label.
std::string labels_note(const json& options, std::string_view expected) {
    json labels = json::array();
    for (const json& option : options) labels.push_back(member(option, "label"));
    return "labels received: " + render_json(labels) + "; expected: " + std::string(expected);
}

// A failed label check: the member's own note, if any, then every label.
std::string label_note(const json& options, std::size_t index, std::string_view expected) {
    std::string note = string_note(options[index], "option " + std::to_string(index + 1), "label");
    if (!note.empty()) note += "\n";
    return note + labels_note(options, expected);
}

}  // namespace

// ============================================================================
// The cases
// ============================================================================
// A case is defined with GOLDEN_CASE so that the registry can point at the
// line where it stands.

#define GOLDEN_CASE(name)                       \
    constexpr int name##_line = __LINE__;       \
    void name()

namespace {

// Runs `yarv live <args>` once with the sandbox as home, from `working_dir`
// when one is given.
ToolRun run_live(const Sandbox& sandbox, std::vector<std::string> args, std::string_view failure_text,
                 std::optional<fs::path> working_dir = std::nullopt) {
    auto command = live_command(sandbox.root());
    command.working_dir = std::move(working_dir);
    for (auto& arg : args) command.args.push_back(std::move(arg));
    return run_tool(std::move(command), failure_text);
}

// ---- listing ---------------------------------------------------------------

GOLDEN_CASE(golden_list_empty) {
    const Sandbox sandbox = setup_sandbox();
    const ToolRun run = run_live(sandbox, {"list"}, "failed to run live.sh list");
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, expected_exit_code(run, "list_empty"))
        << "exit code mismatch for list_empty" << golden_exit_code_note(run, "list_empty");
    ASSERT_PRED_FORMAT2(same_bytes, run.stdout_bytes, expected_stdout(run, "list_empty"));
    const TextView err(run.stderr_bytes);
    if (!err.contains("No online live agents. Pass --all to include offline.")) {
        FAIL() << "list_empty stderr should contain the D-10 hint, got: " << bounded_text(err.view());
    }
}

GOLDEN_CASE(golden_list_psyches_empty) {
    const Sandbox sandbox = setup_sandbox();
    const ToolRun run = run_live(sandbox, {"list-psyches"}, "failed to run live.sh list-psyches");
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, expected_exit_code(run, "list_psyches_empty"))
        << "exit code mismatch for list_psyches_empty" << golden_exit_code_note(run, "list_psyches_empty");
    const TextView err(run.stderr_bytes);
    if (!err.contains("No psyche agents.")) {
        FAIL() << "list_psyches_empty stderr should contain 'No psyche agents.', got: " << bounded_text(err.view());
    }
}

// ---- argument validation ---------------------------------------------------

GOLDEN_CASE(golden_unknown_cmd) {
    const Sandbox sandbox = setup_sandbox();
    const ToolRun run = run_live(sandbox, {"foobar"}, "failed to run yarv live foobar");
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, 2) << "unknown subcommand should exit 2 (the argument parser's usage-error exit status)";
    const TextView err(run.stderr_bytes);
    if (!err.contains("foobar")) {
        FAIL() << "unknown_cmd stderr should mention 'foobar', got: " << bounded_text(err.view());
    }
    if (!err.contains("unrecognized subcommand") && !err.contains("Usage")) {
        FAIL() << "unknown_cmd stderr should contain usage info, got: " << bounded_text(err.view());
    }
}

GOLDEN_CASE(golden_pulse_wait_too_short) {
    const Sandbox sandbox = setup_sandbox();
    const ToolRun run = run_live(sandbox, {"pulse-wait", "10"}, "failed to run live.sh pulse-wait 10");
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, expected_exit_code(run, "pulse_wait_too_short"))
        << "exit code mismatch for pulse_wait_too_short" << golden_exit_code_note(run, "pulse_wait_too_short");
    const TextView err(run.stderr_bytes);
    if (!err.contains("Minimum pulse period is 60 seconds")) {
        FAIL() << "pulse_wait_too_short stderr should contain minimum period message, got: " << bounded_text(err.view());
    }
}

// ---- psyche context ----------------------------------------------------------

GOLDEN_CASE(golden_psyche_download_none) {
    const Sandbox sandbox = setup_sandbox();
    const ToolRun run = run_live(sandbox, {"psyche-download", "testid"}, "failed to run live.sh psyche-download testid");
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, expected_exit_code(run, "psyche_download_none"))
        << "exit code mismatch for psyche_download_none" << golden_exit_code_note(run, "psyche_download_none");
    const TextView err(run.stderr_bytes);
    if (!err.contains("NO-CONTEXT:testid")) {
        FAIL() << "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: " << bounded_text(err.view());
    }
}

GOLDEN_CASE(golden_clear_psyche_none) {
    const Sandbox sandbox = setup_sandbox();
    const ToolRun run = run_live(sandbox, {"clear-psyche", "testid"}, "failed to run live.sh clear-psyche testid");
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, expected_exit_code(run, "clear_psyche_none"))
        << "exit code mismatch for clear_psyche_none" << golden_exit_code_note(run, "clear_psyche_none");
}

GOLDEN_CASE(golden_psyche_download_exists) {
    const Sandbox sandbox = setup_sandbox();
    const fs::path agent_dir = sandbox.root() / ".qiv/psyches/tracked/agents/testid";
    fs::create_directories(agent_dir);
    write_file(agent_dir / "live_context.md", "test context");
    const ToolRun run = run_live(sandbox, {"psyche-download", "testid"}, "psyche-download failed");
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, expected_exit_code(run, "psyche_download_exists"))
        << "exit code mismatch for psyche_download_exists" << golden_exit_code_note(run, "psyche_download_exists");
    const TextView out(run.stdout_bytes);
    if (!out.contains("test context")) {
        FAIL() << "psyche_download_exists stdout should contain 'test context', got: " << bounded_text(out.view());
    }
}

// ---- fork validation ---------------------------------------------------------

void check_fork_refused(const char* src, const char* new_id, const char* phrase, const char* message) {
    const Sandbox sandbox = setup_sandbox();
    const ToolRun run = run_live(sandbox, {"fork", src, new_id}, "fork", make_repo(sandbox));
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, 1);
    const TextView err(run.stderr_bytes);
    if (!err.contains(phrase)) FAIL() << message << bounded_text(err.view());
}

GOLDEN_CASE(fork_no_context_exits_1) {
    check_fork_refused("ghost-src", "ghost-new", "NO_CONTEXT:ghost-src",
                       "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: ");
}

GOLDEN_CASE(fork_invalid_src_id_rejected) {
    check_fork_refused("../etc/passwd", "safe-new", "INVALID_SRC:",
                       "fork_invalid_src stderr should contain 'INVALID_SRC:', got: ");
}

// ---- pick-spec ---------------------------------------------------------------

GOLDEN_CASE(pick_spec_zero_agents_emits_prompt_new) {
    const Sandbox sandbox = setup_sandbox();
    const fs::path repo = make_repo(sandbox);
    const ToolRun run = run_live(sandbox, {"pick-spec"}, "pick-spec failed", repo);
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, 0) << "pick-spec should exit 0; stderr=" << bounded_text(TextView(run.stderr_bytes).view());
    const TextView out(run.stdout_bytes);
    const Answer answer = read_answer(out.view());
    if (!answer.error.empty()) FAIL() << "invalid JSON: " << answer.error << " \u2014 stdout: " << bounded_text(out.view());
    const json& doc = answer.doc;
    ASSERT_EQ(member(doc, "kind"), json("prompt-new")) << string_note(doc, "the document", "kind");
    const json& options = member(doc, "options");
    ASSERT_TRUE(options.is_array()) << "options array" << next_line(options_note(doc));
    ASSERT_EQ(options.size(), 3u) << "prompt-new surfaces top-3 starters";
    ASSERT_EQ(member(options[0], "label"), json("repo-bug-handler"))
        << label_note(options, 0, "\"repo-bug-handler\" first");
}

GOLDEN_CASE(pick_spec_one_offline_agent_emits_auto) {
    const Sandbox sandbox = setup_sandbox();
    const fs::path repo = sandbox.root() / "repo";
    write_roster(repo, single_agent_roster());
    const ToolRun run = run_live(sandbox, {"pick-spec"}, "pick-spec failed", repo);
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, 0);
    const Answer answer = read_answer(TextView(run.stdout_bytes).view());
    if (!answer.error.empty()) FAIL() << "valid JSON on auto: " << answer.error;
    const json& doc = answer.doc;
    ASSERT_EQ(member(doc, "kind"), json("auto")) << string_note(doc, "the document", "kind");
    ASSERT_EQ(member(doc, "id"), json("doyle")) << string_note(doc, "the document", "id");
}

GOLDEN_CASE(pick_spec_three_offline_agents_emits_pick_sorted_by_recency) {
    const Sandbox sandbox = setup_sandbox();
    const fs::path repo = sandbox.root() / "repo";
    write_roster(repo, three_agent_roster(now_utc()));
    const ToolRun run = run_live(sandbox, {"pick-spec"}, "pick-spec failed", repo);
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, 0);
    const Answer answer = read_answer(TextView(run.stdout_bytes).view());
    if (!answer.error.empty()) FAIL() << "valid JSON on pick: " << answer.error;
    const json& doc = answer.doc;
    ASSERT_EQ(member(doc, "kind"), json("pick")) << string_note(doc, "the document", "kind");
    const json& options = member(doc, "options");
    ASSERT_TRUE(options.is_array()) << "options array" << next_line(options_note(doc));
    ASSERT_EQ(options.size(), 3u);
    const char* const by_recency = R"(["doyle","todlando","deployah"])";
    ASSERT_EQ(member(options[0], "label"), json("doyle")) << label_note(options, 0, by_recency);
    ASSERT_EQ(member(options[1], "label"), json("todlando")) << label_note(options, 1, by_recency);
    ASSERT_EQ(member(options[2], "label"), json("deployah")) << label_note(options, 2, by_recency);
    const std::string description = description_of(options[0]);
    if (!ends_with(description, " ago")) FAIL() << "description should end with ' ago': " << bounded_text(description);
}

GOLDEN_CASE(pick_spec_all_online_agents_emits_all_live) {
    const Sandbox sandbox = setup_sandbox();
    const fs::path repo = sandbox.root() / "repo";
    write_roster(repo, single_agent_roster());
    write_agent_session(sandbox.root(), "doyle");
    const ToolRun run = run_live(sandbox, {"pick-spec"}, "pick-spec failed", repo);
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, 0) << "pick-spec should exit 0; stderr=" << bounded_text(TextView(run.stderr_bytes).view());
    const Answer answer = read_answer(TextView(run.stdout_bytes).view());
    if (!answer.error.empty()) FAIL() << "valid JSON on all-live: " << answer.error;
    const json& doc = answer.doc;
    ASSERT_EQ(member(doc, "kind"), json("all-live"))
        << "every known agent online \u2192 all-live" << next_line(string_note(doc, "the document", "kind"));
    const json& options = member(doc, "options");
    ASSERT_TRUE(options.is_array()) << "options array" << next_line(options_note(doc));
    ASSERT_EQ(options.size(), 1u);
    ASSERT_EQ(member(options[0], "label"), json("Fork doyle"))
        << "D-08 prefix convention" << next_line(string_note(options[0], "option 1", "label"));
    const std::string description = description_of(options[0]);
    if (description.rfind("live (", 0) != 0) FAIL() << "description: " << bounded_text(description);
    ASSERT_FALSE(has_member(doc, "body_addendum")) << "D-06: no body_addendum";
}

GOLDEN_CASE(pick_spec_resolve_invalid_id_returns_error) {
    const Sandbox sandbox = setup_sandbox();
    const fs::path repo = make_repo(sandbox);
    const ToolRun run = run_live(sandbox, {"pick-spec", "--resolve", "../etc/passwd"}, "pick-spec --resolve failed", repo);
    const auto trace = trace_run(run);

    ASSERT_EQ(run.exit_code, 0);
    const Answer answer = read_answer(TextView(run.stdout_bytes).view());
    if (!answer.error.empty()) FAIL() << "valid JSON on resolve: " << answer.error;
    const json& doc = answer.doc;
    ASSERT_EQ(member(doc, "kind"), json("resolve")) << string_note(doc, "the document", "kind");
    if (!member(doc, "error").is_string()) FAIL() << "invalid id should set error field; got " << render_json(doc);
}

// ============================================================================
// Registry and entry
// ============================================================================

constexpr CaseDescriptor kRegistry[] = {
    {"fork_invalid_src_id_rejected", fork_invalid_src_id_rejected_line, fork_invalid_src_id_rejected},
    {"fork_no_context_exits_1", fork_no_context_exits_1_line, fork_no_context_exits_1},
    {"golden_clear_psyche_none", golden_clear_psyche_none_line, golden_clear_psyche_none},
    {"golden_list_empty", golden_list_empty_line, golden_list_empty},
    {"golden_list_psyches_empty", golden_list_psyches_empty_line, golden_list_psyches_empty},
    {"golden_psyche_download_exists", golden_psyche_download_exists_line, golden_psyche_download_exists},
    {"golden_psyche_download_none", golden_psyche_download_none_line, golden_psyche_download_none},
    {"golden_pulse_wait_too_short", golden_pulse_wait_too_short_line, golden_pulse_wait_too_short},
    {"golden_unknown_cmd", golden_unknown_cmd_line, golden_unknown_cmd},
    {"pick_spec_all_online_agents_emits_all_live", pick_spec_all_online_agents_emits_all_live_line,
     pick_spec_all_online_agents_emits_all_live},
    {"pick_spec_one_offline_agent_emits_auto", pick_spec_one_offline_agent_emits_auto_line,
     pick_spec_one_offline_agent_emits_auto},
    {"pick_spec_resolve_invalid_id_returns_error", pick_spec_resolve_invalid_id_returns_error_line,
     pick_spec_resolve_invalid_id_returns_error},
    {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
     pick_spec_three_offline_agents_emits_pick_sorted_by_recency_line,
     pick_spec_three_offline_agents_emits_pick_sorted_by_recency},
    {"pick_spec_zero_agents_emits_prompt_new", pick_spec_zero_agents_emits_prompt_new_line,
     pick_spec_zero_agents_emits_prompt_new},
};

constexpr bool sorted_by_name(std::span<const CaseDescriptor> cases) {
    for (std::size_t i = 1; i < cases.size(); ++i) {
        if (!(std::string_view(cases[i - 1].name) < std::string_view(cases[i].name))) return false;
    }
    return true;
}
static_assert(sorted_by_name(kRegistry), "the registry is sorted by name in byte order, names unique");

// Why the running case failed, in one short line: its first failure's
// message without the trace; empty while it has not failed.
std::string failure_of_running_case() {
    const testing::TestInfo* const info = testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return {};
    const testing::TestResult& result = *info->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (!part.failed()) continue;
        std::string_view summary = part.summary();
        summary = summary.substr(0, summary.find("\nGoogle Test trace:"));
        if (summary.starts_with("Failed\n")) summary.remove_prefix(7);  // FAIL()'s own first line
        return cut_for_report(summary, 300);
    }
    return {};
}

// Reported as GoogleTest would, but with the text made fit for every report
// (an error may quote a path or bytes that are not UTF-8), then `tail`, and
// with the trace of the run that the exception unwound, if any.
void report_exception(std::string_view description, const std::string& tail, const std::string& trace) {
    if (!trace.empty()) {
        const testing::ScopedTrace shown(__FILE__, __LINE__, trace);
        report_exception(description, tail, {});
        return;
    }
    FAIL() << "C++ exception with description \"" << bounded_text(description) << "\" thrown in the test body."
           << report_text(tail);
}

// The thin wrapper GoogleTest calls: the body's return is a pass.
class RegisteredCase : public testing::Test {
public:
    explicit RegisteredCase(void (*body)()) : body_(body) {}
    void TestBody() override {
        // After a stop signal the cases still to come fail unrun: a case
        // is passed or failed, never skipped, so that no report counts it
        // as anything but a failure.
        if (const int stopped = platform::stop_signal(); stopped != 0) {
            GTEST_FAIL() << "not run: the suite was stopped by " << platform::signal_name(stopped);
        }
        const RunningCaseBlessing running(blessing_);
        std::string unwound_trace;
        const KeepRunTrace keep(unwound_trace);
        try {
            body_();
        } catch (const std::exception& error) {
            if (const auto* unjudged = dynamic_cast<const RunNotJudged*>(&error)) withhold_goldens(unjudged->reason());
            if (GTEST_FLAG_GET(throw_on_failure)) throw;
            // The rerun line goes after the description, on a line of its
            // own, so that it pastes whole.
            if (const auto* failed = dynamic_cast<const RunFailed*>(&error)) {
                std::string tail = "\n" + failed->rerun();
                if (const std::string note = sandbox_note(); !note.empty()) tail += "\n" + note;
                report_exception(failed->head(), tail, unwound_trace);
            } else {
                report_exception(error.what(), {}, unwound_trace);
            }
        }
    }

    // Golden files are blessed only for a case that passed as a whole.
    void TearDown() override {
        if (blessing_.empty()) return;
        std::string why_not;
        if (HasFailure()) {
            why_not = "the case failed: " + failure_of_running_case();
        } else if (const int stopped = platform::stop_signal(); stopped != 0) {
            why_not = "the suite was stopped by " + platform::signal_name(stopped);
        }
        BlessVerdict verdict = std::move(blessing_).settle(why_not);
        if (const std::string failed = write_all_or_none(verdict.to_write); !failed.empty()) {
            ADD_FAILURE() << report_text(failed);
            std::vector<fs::path> files;
            for (const GoldenRewrite& rewrite : verdict.to_write) files.push_back(rewrite.path);
            verdict.not_blessed = not_blessed_text(files, failed);
        } else {
            for (const GoldenRewrite& rewrite : verdict.to_write) announce_blessed(rewrite.path);
        }
        if (!verdict.not_blessed.empty()) {
            std::cout << "[          ] " << verdict.not_blessed << std::endl;
            RecordProperty(kNotBlessedKey, verdict.not_blessed);
        }
    }

private:
    // A run the case may not judge never reaches its golden files: under
    // bless they are named as not written, so the list does not go quiet
    // about them.
    void withhold_goldens(const std::string& reason) {
        if (!bless_mode()) return;
        for (const fs::path& path : golden_files_of_running_case(golden_dir())) {
            std::error_code ignored;
            if (fs::exists(path, ignored)) blessing_.withhold(path, reason);
        }
    }

    void (*body_)();
    CaseBlessing blessing_;
};

}  // namespace

std::span<const CaseDescriptor> registry() { return kRegistry; }

void register_cases() {
    for (const auto& c : kRegistry) {
        testing::RegisterTest(kSuiteName, c.name, nullptr, nullptr, "tests/golden_live.cpp", c.line,
                              [body = c.body]() -> testing::Test* { return new RegisteredCase(body); });
    }
}

}  // namespace golden_live
