// The support operations of the golden suite, declared for the suite's own
// tests; the suite itself is golden_live.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <platform/bytes.hpp>
#include <platform/child_process.hpp>
#include <platform/temp_dir.hpp>

#include "tool_locator.hpp"
// Every file that prints the json values below sees their one PrintTo.
#include "mismatch_report.hpp"

namespace golden_live {

// ---- registry --------------------------------------------------------------

struct CaseDescriptor {
    const char* name;
    int line;  // of the case's definition in golden_live.cpp
    void (*body)();
};

inline constexpr const char* kSuiteName = "live";

std::span<const CaseDescriptor> registry();
// Hands every case of the registry to GoogleTest, each through the thin
// wrapper that calls its body.
void register_cases();

// ---- sandbox ---------------------------------------------------------------

// A case's throw-away home. Removed with everything in it when the case
// ends, unless GOLDEN_LIVE_KEEP=1 and the case failed.
class Sandbox {
public:
    explicit Sandbox(platform::TempDir dir) : dir_(std::move(dir)) {}
    Sandbox(Sandbox&&) noexcept = default;
    Sandbox& operator=(Sandbox&&) = delete;
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox();

    const std::filesystem::path& root() const noexcept { return dir_.path(); }

private:
    platform::TempDir dir_;
};

Sandbox setup_sandbox();
// The text of .claude/settings.json for a tool path.
std::string settings_json_text(std::string_view tool_path);

// ---- running the tool ------------------------------------------------------

struct ToolRun {
    std::int32_t exit_code = -1;  // -1 when the child ended without one
    platform::Bytes stdout_bytes;
    platform::Bytes stderr_bytes;
    // How it ended; a run that crashed meets no exit-code expectation and
    // is never blessed.
    platform::ProcessEnd end;
    // A process the tool left behind still held its output open when it
    // exited; what came after was not waited for.
    bool output_held_open = false;
    // "rerun: " and a line that runs the tool as the case did: for a POSIX
    // shell, or for cmd.exe on Windows.
    std::string rerun;
    // What the tool left running when it exited; the runner ended them.
    std::vector<platform::LeftProcess> left_running;
};

// How a crash ended the run, or empty when the tool exited on its own, as
// the platform reads the run's end ("killed by signal 11 (SIGSEGV)", "ended
// by crash status 0xC0000005 (-1073741819)"). Such a run meets no exit-code
// expectation and is never blessed.
std::string crash_text(const ToolRun& run);

// YARV_BINARY judged at the first call, which the entry makes before any
// case; the same for the whole run.
const ToolChoice& tool_choice();
std::string tool_path();
platform::Command live_command(const std::filesystem::path& home);
// Throws RunFailed "<failure_text>: <OS error>", then the path tried and
// the rerun line, when the tool cannot be started or waited for, and the
// stop's own words ("stopped by SIGINT") with the rerun line after a stop;
// and "<failure_text>: <why>" with what the tool wrote so far and the rerun
// line when the run was ended: the tool stopped, ran out of time, or wrote
// more than the output limit to one stream.
// The tool changed a golden file of its case while it ran ("<failure_text>:
// the tool changed the golden file <path> while it ran" and the rerun
// line): a tool must not write the expectation it is judged by.
ToolRun run_tool(platform::Command command, std::string_view failure_text);

// What run_tool throws when a run leaves the case nothing to check: the
// tool could not be started or waited for, or the suite was stopped
// meanwhile. what() is the case's report, the rerun line last on a line of
// its own; head() is the report without that line.
class RunFailed : public std::runtime_error {
public:
    RunFailed(const std::string& head, const std::string& rerun);
    const std::string& head() const noexcept { return head_; }
    const std::string& rerun() const noexcept { return rerun_; }

private:
    std::string head_;
    std::string rerun_;
};

// What run_tool throws for a run that the case may not judge: it was ended,
// or it changed a golden file. reason() says why for the list of golden
// files not blessed ("the run was ended: timed out after 1 s
// (GOLDEN_LIVE_TIMEOUT)").
class RunNotJudged : public RunFailed {
public:
    RunNotJudged(const std::string& head, const std::string& rerun, std::string reason);
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// Said beside a rerun line, whose `cd` and HOME need the sandbox: that the
// sandbox is gone once the case ends, and how to keep it; empty where a
// failed case's sandbox is kept.
std::string sandbox_note();

// What every failure after a run shows in its trace: how the tool ended,
// its stderr and stdout (each cut to 1500 bytes, escaped), what it left
// running, the rerun line on a line of its own and the sandbox note.
std::string run_trace_text(const ToolRun& run);

// The report's head for a run the runner could not carry out:
// "<failure_text>: <OS error>" when `program` could not be started or waited
// for; for anything else the runner's own words follow after "; " ("cannot
// read the stdout of ...", a batch file refused).
std::string run_failure_text(std::string_view failure_text, const std::system_error& error,
                             std::string_view program);

// ---- golden files ----------------------------------------------------------

std::filesystem::path golden_dir();
std::int32_t golden_exit_code(std::string_view golden_name);
std::string golden_stdout(std::string_view golden_name);
// Trimmed decimal signed 32-bit integer; throws std::runtime_error naming
// the kind: empty text, invalid digit, too large, too small.
std::int32_t parse_exit_code(std::string_view text);

// ---- timestamps and pick-spec fixtures ------------------------------------

using Instant = std::chrono::system_clock::time_point;

Instant now_utc();
std::string format_timestamp(Instant instant);
std::string single_agent_roster();
std::string three_agent_roster(Instant now);
std::string session_record(std::string_view agent_id, long pid);
void write_agent_session(const std::filesystem::path& home, std::string_view agent_id);

// ---- reading the pick-spec document ---------------------------------------

// Deeper documents are refused before they are built.
inline constexpr int kMaxDocumentDepth = 512;

// A document refused before the JSON reader sees it (a NUL byte, a byte
// order mark, too deep a nesting); the text says why.
class DocumentError : public std::runtime_error {
public:
    explicit DocumentError(const std::string& what);
};

// Exactly one JSON value with only Unicode white space around it; throws
// nlohmann::json::exception (a syntax error, or a number that no double can
// hold, such as 1e999) or DocumentError otherwise.
nlohmann::json parse_document(std::string_view decoded_stdout);

// The pick-spec document, or the reader's error (bounded, fit for every
// report) when there is none, whatever the tool printed.
struct Answer {
    nlohmann::json doc;
    std::string error;
};
Answer read_answer(std::string_view decoded_stdout);

// Member lookups on a non-object or a missing key read as null.
const nlohmann::json& member(const nlohmann::json& value, const char* key);
bool has_member(const nlohmann::json& value, const char* key);
// What a failed member check cannot show by the value alone, since an
// absent member reads as null: "\"kind\" is absent from the document" (or
// "...: the document is an array, not an object"), or "\"options\" is of
// the wrong type: string, not array"; empty when the member is there with
// the `wanted` type. `whose` names the value: "the document", "option 1".
std::string member_note(const nlohmann::json& value, std::string_view whose, const char* key,
                        nlohmann::json::value_t wanted);
// A description that must be a string; anything else throws the report of
// a missing value.
std::string description_of(const nlohmann::json& option);

}  // namespace golden_live
