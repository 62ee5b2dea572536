// The suite run against tools that are yarv but for one fault: each fault
// must fail the case that exists to catch it, with its message, and no
// other case.

#include <csignal>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <platform/temp_dir.hpp>

#include "fault_tool.hpp"
#include "mismatch_report.hpp"
#include "sleeping_run.hpp"
#include "suite_runner.hpp"

namespace {

using golden_self::CaseFailure;

// One row of the table that drives FaultyTool. The script makes the tool wrong in one way, and the
// failures say which cases must then fail and which pieces of text their reports must hold. A row
// whose failures are empty states the opposite: the suite has to tolerate that behaviour.
struct Fault {
    // Ends up as the last part of the GoogleTest test name, so it has to be unique in the table
    // and made of letters, digits and underscores. It is a plain pointer that the struct does not
    // own; the rows use string literals, which outlive every copy of the row.
    const char* name;
    // Shell lines run before the call is handed to the real yarv; they may
    // answer the call themselves (the prelude of a golden_self::FaultTool).
    std::string script;
    // Empty when the fault must pass.
    std::vector<CaseFailure> failures;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter of a test.
// Without it the struct has no printer, and a failing row would be shown as a dump of its raw
// bytes instead of its name.
void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

// The failed check's message followed by the whole received text: GoogleTest
// puts the run's trace right after it.
std::string got(std::string_view message, std::string_view received) {
    // The tail pins down where the received text ends. With an empty `received`, as in
    // unknown_cmd_silent_exit_2, the phrase becomes "... got: " followed at once by the line break
    // and the trace, so it matches only if the tool really wrote nothing; without the tail it
    // would match whatever came after "got: ".
    return std::string(message) + std::string(received) + "\nGoogle Test trace:";
}

// The parser's own words for `text`, so the expectation follows the library.
std::string parse_error_of(std::string_view text) {
    try {
        const auto ignored = nlohmann::json::parse(text);
        (void)ignored;
    } catch (const nlohmann::json::parse_error& error) {
        // The message belongs to the exception object, which is gone once the handler is left; the
        // return type makes a string copy of it in time.
        return error.what();
    }
    // Reached when the sample turns out to be valid JSON. The text is meant to match no report, so
    // the row that uses it fails and its expected phrase shows why, instead of an empty phrase
    // that would be found in any report.
    return "(unexpectedly parsed: " + std::string(text) + ")";
}

// The script goes into the prelude and `faults` stays empty, so the tool has no case block and
// runs the script on every call. That is why each row tests "$2" itself, and why it can also look
// at "$3" or at the answer. A script that does not exit, such as the one that only sends signals
// to the suite, falls through to the real yarv.
golden_self::FaultTool tool_for(const Fault& fault) { return {.real = YARV_BIN, .prelude = fault.script}; }

// Joined by the preprocessor's neighbour, literal concatenation, so GOLDEN_LIVE_GOLDEN_DIR must
// expand to a string literal and not to an expression.
const std::string kListGolden = GOLDEN_LIVE_GOLDEN_DIR "/list_empty.stdout";
// Built from kListGolden and therefore defined after it: constants of one source file that need
// code to initialise them are set up from top to bottom. The first line repeats the source text of
// the suite's own assertion, so renaming an operand there changes this phrase too. It ends in a
// line break, so a row can go straight on with the "  received ..." line.
const std::string kStdoutDiffers = "Expected equality of run.stdout_bytes and expected_stdout(run, \"list_empty\")\n"
                                   "standard output differs from the golden file " +
                                   kListGolden + "\n";
// The opening of a GoogleTest equality failure, up to the point where the left value is printed.
// Rows append that value in its JSON quotes and then the right-hand side, for example "deployah"
// followed by json("doyle"), so one phrase covers both values and their order.
const std::string kFirstLabel = "Expected equality of these values:\n  member(options[0], \"label\")\n    Which is: ";
// Starts with a line break because it is glued to the "</dev/null" that ends a rerun command. The
// joined phrase then shows that the note stands directly below that command, with nothing between
// the two.
const std::string kSandboxGone =
    "\nthe sandbox is removed when the case ends; GOLDEN_LIVE_KEEP=1 keeps a failed case's sandbox";
// The line that records a case's new golden files with the tool at `tool`,
// as sh runs it.
std::string bless_line(std::string_view case_name, std::string_view tool) {
    // The folder is the one this test program runs in, read while the table is built. No tool
    // exists at that time, so the row passes the word $TOOL as `tool` and with_tool puts the real
    // path in later. The case name gets the prefix live., so golden_list_empty is expected as
    // 'live.golden_list_empty'.
    return "\na change made on purpose is recorded with: cd '" + std::filesystem::current_path().string() +
           "' && YARV_BINARY='" + std::string(tool) + "' GOLDEN_LIVE_BLESS='1' '" GOLDEN_LIVE_BIN "' 'live." +
           std::string(case_name) + "' </dev/null";
}
// The received document, as the run trace shows it.
std::string stdout_shown(std::string_view escaped_start) { return "; stdout: \"" + std::string(escaped_start); }

// The numbers in the rows follow from the sizes the scripts write. Of 1048576 bytes the report
// keeps 32768 at each end, and 1048576 - 2 * 32768 leaves the 983040 "left out". The endless
// writer is stopped one byte past its limit, hence 1073741825 bytes kept for a limit of
// 1073741824. Rows that edit an answer take it with capture_out, print it with printf '%s', which
// adds no newline, and exit with $rc, so the sed edit is the one difference from the real tool.
std::vector<Fault> faults() {
    // The first row, traced: the real tool prints nothing on stdout for list, so its golden file
    // has 0 bytes. The script adds a single '\n', which gives "received 1 bytes, expected 0 bytes"
    // with the first difference at offset 0. It saves the status in rc before printf runs, because
    // printf would set $? to its own status and hide a real failure.
    return {
        // ---- list
        {"list_final_newline",
         R"sh(if [ "$2" = list ]; then "$real" "$@"; rc=$?; printf '\n'; exit $rc; fi)sh",
         {{"golden_list_empty",
           {kStdoutDiffers + "  received 1 bytes, expected 0 bytes; first difference at byte offset 0 (line 1)",
            "received value: \"\\n\"\n  expected value: \"\""}}}},
        {"list_carriage_return",
         R"sh(if [ "$2" = list ]; then "$real" "$@"; rc=$?; printf '\r'; exit $rc; fi)sh",
         {{"golden_list_empty",
           {kStdoutDiffers + "  received 1 bytes, expected 0 bytes; first difference at byte offset 0 (line 1)",
            "received value: \"\\r\""}}}},
        {"list_hint_on_stdout",
         R"sh(if [ "$2" = list ]; then exec "$real" "$@" 2>&1; fi)sh",
         {{"golden_list_empty",
           {kStdoutDiffers,
            "received value: \"No online live agents. Pass --all to include offline.\\n\""}}}},
        {"list_hint_reworded",
         R"sh(if [ "$2" = list ]; then printf 'No agents online.\n' >&2; exit 0; fi)sh",
         {{"golden_list_empty", {got("list_empty stderr should contain the D-10 hint, got: ", "No agents online.\n")}}}},
        {"list_killed_by_signal",
         R"sh(if [ "$2" = list ]; then kill -9 $$; fi)sh",
         {{"golden_list_empty",
           {"Expected equality of these values:\n  run.exit_code\n    Which is: -1\n"
            "  expected_exit_code(run, \"list_empty\")\n    Which is: 0, which a run killed by signal 9 (SIGKILL) "
            "never meets\nexit code mismatch for list_empty",
            // A run a signal ended is never recorded: no bless line.
            "exit code mismatch for list_empty\ngolden file: " GOLDEN_LIVE_GOLDEN_DIR "/list_empty.exitcode\n"
            "Google Test trace:",
            "the tool was killed by signal 9 (SIGKILL); stderr: \"\"; stdout: \"\"\nrerun: cd '"}}}},
        // The exit code and all else the tool did, with where the expected
        // value is kept and how to record the new one.
        {"list_exits_3_with_an_extra_line",
         R"sh(if [ "$2" = list ]; then "$real" "$@"; printf 'extra line\n'; exit 3; fi)sh",
         {{"golden_list_empty",
           {"Which is: 3\n  expected_exit_code(run, \"list_empty\")\n    Which is: 0\n"
            "exit code mismatch for list_empty\ngolden file: " GOLDEN_LIVE_GOLDEN_DIR "/list_empty.exitcode" +
                bless_line("golden_list_empty", "$TOOL") + "\nGoogle Test trace:",
            "the tool exited with 3; stderr: \"No online live agents. Pass --all to include offline.\\n\"; "
            "stdout: \"extra line\\n\"\nrerun: cd '",
            "' 'live' 'list' </dev/null" + kSandboxGone}}}},
        // The tool has a process group of its own: its signal to that group
        // ends the tool alone, never the suite.
        {"list_kills_its_own_group",
         R"sh(if [ "$2" = list ]; then kill 0; fi)sh",
         {{"golden_list_empty", {"the tool was killed by signal 15 (SIGTERM)"}}}},
        {"list_kills_its_group_on_exit",
         R"sh(if [ "$2" = list ]; then trap 'kill 0' EXIT; "$real" "$@"; exit $?; fi)sh",
         {{"golden_list_empty", {"the tool was killed by signal 15 (SIGTERM)"}}}},
        // What it leaves behind holds the output pipes far longer than the
        // hang guard of run_suite: waiting for it would fail the row.
        {"list_leaves_a_sleeper_behind",
         R"sh(if [ "$2" = list ]; then sleep 600 & exec "$real" "$@"; fi)sh",
         {}},
        {"list_prints_more_and_leaves_a_sleeper_behind",
         R"sh(if [ "$2" = list ]; then sleep 600 & "$real" "$@"; rc=$?; printf 'x'; exit $rc; fi)sh",
         {{"golden_list_empty",
           {kStdoutDiffers, "another process still held the tool's output open when it exited"}}}},
        // The tool cannot reach a terminal: it has none, so the read fails
        // at once instead of stopping the tool (see also the terminal test
        // of suite_env_test, which gives the suite one).
        {"list_reads_the_terminal",
         R"sh(if [ "$2" = list ]; then read answer </dev/tty; fi)sh",
         {}},
        {"list_stops_itself",
         R"sh(if [ "$2" = list ]; then kill -STOP $$; fi)sh",
         {{"golden_list_empty",
           {"failed to run live.sh list: the tool was stopped by SIGSTOP, which nothing here would ever undo; it "
            "was ended; stdout so far: \"\"; stderr so far: \"\"\" thrown in the test body.\nrerun: cd '",
            "' 'live' 'list' </dev/null" + kSandboxGone}}}},
        // `yes` as the tool: the run ends at the output limit, the suite's
        // memory with it, and the case shows the first and last bytes.
        {"list_writes_without_end",
         R"sh(if [ "$2" = list ]; then exec yes; fi)sh",
         {{"golden_list_empty",
           {"failed to run live.sh list: the tool wrote more than 1073741824 bytes to stdout; it was ended; "
            "stdout: \"y\\ny\\ny\\n",
            "y\\ny\" (1073741825 bytes kept); stderr so far: \"\"\" thrown in the test body.\nrerun: cd '"}}}},
        // The pick-spec fixtures name the suite's own pid as a live agent; a
        // tool may signal the agents it believes live.
        {"list_signals_the_suite",
         R"sh(if [ "$2" = list ]; then kill -USR1 $PPID; kill -USR2 $PPID; fi)sh",
         {}},
        {"all_live_signals_its_agents",
         R"sh(if [ "$2" = pick-spec ]; then for f in "$QIV_HOME"/yarvery/*/info.json; do
  [ -f "$f" ] && pid=$(sed 's/.*"pid":\([0-9]*\).*/\1/' "$f") && kill -USR1 "$pid" && kill -USR2 "$pid"; done; fi)sh",
         {}},
        {"psyche_download_segfaults_after_its_output",
         R"sh(if [ "$2" = psyche-download ]; then "$real" "$@"; kill -SEGV $$; fi)sh",
         {{"golden_psyche_download_none", {"the tool was killed by signal 11 (SIGSEGV)"}},
          {"golden_psyche_download_exists", {"which a run killed by signal 11 (SIGSEGV) never meets"}}}},
        // ---- list-psyches
        {"psyches_phrase_without_full_stop",
         R"sh(if [ "$2" = list-psyches ]; then printf 'No psyche agents\n' >&2; exit 0; fi)sh",
         {{"golden_list_psyches_empty",
           {got("list_psyches_empty stderr should contain 'No psyche agents.', got: ", "No psyche agents\n")}}}},
        {"psyches_phrase_in_lower_case",
         R"sh(if [ "$2" = list-psyches ]; then capture_err "$@"; printf '%s' "$err" | sed 's/No psyche/no psyche/' >&2; exit $rc; fi)sh",
         {{"golden_list_psyches_empty",
           {got("list_psyches_empty stderr should contain 'No psyche agents.', got: ", "no psyche agents.\n")}}}},
        // ---- unknown subcommand
        {"unknown_cmd_silent_exit_2",
         R"sh(if [ "$2" = foobar ]; then exit 2; fi)sh",
         {{"golden_unknown_cmd", {got("unknown_cmd stderr should mention 'foobar', got: ", "")}}}},
        {"unknown_cmd_usage_in_lower_case",
         R"sh(if [ "$2" = foobar ]; then printf "error: no such command 'foobar'\n\nusage: yarv live <COMMAND>\n" >&2; exit 2; fi)sh",
         {{"golden_unknown_cmd",
           {got("unknown_cmd stderr should contain usage info, got: ",
                "error: no such command 'foobar'\n\nusage: yarv live <COMMAND>\n")}}}},
        // "Usage" alone is enough usage info.
        {"unknown_cmd_other_wording_with_usage",
         R"sh(if [ "$2" = foobar ]; then printf "error: no such command 'foobar'\n\nUsage: yarv live <COMMAND>\n" >&2; exit 2; fi)sh",
         {}},
        {"unknown_cmd_exits_1",
         R"sh(if [ "$2" = foobar ]; then "$real" "$@"; exit 1; fi)sh",
         {{"golden_unknown_cmd",
           {"Expected equality of these values:\n  run.exit_code\n    Which is: 1\n  2\n"
            "unknown subcommand should exit 2 (the argument parser's usage-error exit status)"}}}},
        // ---- pulse-wait
        // A received text past 64 KiB shows as its head and its tail.
        {"psyches_1_mib_of_stderr_without_phrase",
         R"sh(if [ "$2" = list-psyches ]; then head -c 1048576 /dev/zero | tr '\0' 'e' >&2; exit 0; fi)sh",
         {{"golden_list_psyches_empty",
           {"list_psyches_empty stderr should contain 'No psyche agents.', got: " + std::string(32768, 'e') +
            "\n[... 983040 bytes left out ...]\n" + std::string(32768, 'e') + "\nGoogle Test trace:"}}}},
        {"all_live_exits_1_with_1_mib_of_stderr",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  case "$out" in *'"kind":"all-live"'*) head -c 1048576 /dev/zero | tr '\0' 'e' >&2; exit 1 ;; esac
  printf '%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_all_online_agents_emits_all_live",
           {"pick-spec should exit 0; stderr=" + std::string(32768, 'e') + "\n[... 983040 bytes left out ...]\n"},
           {std::string(32769, 'e')}}}},
        {"pulse_wait_exits_1",
         R"sh(if [ "$2" = pulse-wait ]; then "$real" "$@"; exit 1; fi)sh",
         {{"golden_pulse_wait_too_short",
           {"Which is: 1\n  expected_exit_code(run, \"pulse_wait_too_short\")\n    Which is: 2\n"
            "exit code mismatch for pulse_wait_too_short"}}}},
        {"pulse_wait_message_reworded",
         R"sh(if [ "$2" = pulse-wait ]; then printf 'error: the period must be 60 seconds or more\n' >&2; exit 2; fi)sh",
         {{"golden_pulse_wait_too_short",
           {got("pulse_wait_too_short stderr should contain minimum period message, got: ",
                "error: the period must be 60 seconds or more\n")}}}},
        // ---- psyche context
        {"psyche_marker_with_underscore",
         R"sh(if [ "$2" = psyche-download ]; then capture_err "$@"; printf '%s' "$err" | sed 's/^NO-CONTEXT:/NO_CONTEXT:/' >&2; exit $rc; fi)sh",
         {{"golden_psyche_download_none",
           {got("psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: ", "NO_CONTEXT:testid\n")}}}},
        {"psyche_context_on_stderr",
         R"sh(if [ "$2" = psyche-download ]; then exec "$real" "$@" 1>&2; fi)sh",
         {{"golden_psyche_download_exists",
           {got("psyche_download_exists stdout should contain 'test context', got: ", ""),
            "the tool exited with 0; stderr: \"test context\""}}}},
        {"clear_psyche_exits_1_when_nothing_stored",
         R"sh(if [ "$2" = clear-psyche ]; then "$real" "$@"; exit 1; fi)sh",
         {{"golden_clear_psyche_none",
           {"Which is: 1\n  expected_exit_code(run, \"clear_psyche_none\")\n    Which is: 0\n"
            "exit code mismatch for clear_psyche_none"}}}},
        // ---- fork
        {"fork_marker_names_new_id",
         R"sh(if [ "$2" = fork ] && [ "$3" = ghost-src ]; then
  printf 'NO_CONTEXT:%s\nerror: %s has no stored psyche context to fork\n' "$4" "$3" >&2; exit 1; fi)sh",
         {{"fork_no_context_exits_1",
           {got("fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: ",
                "NO_CONTEXT:ghost-new\nerror: ghost-src has no stored psyche context to fork\n")}}}},
        {"fork_source_not_validated",
         R"sh(if [ "$2" = fork ] && [ "$3" = ../etc/passwd ]; then
  printf 'NO_CONTEXT:%s\nerror: %s has no stored psyche context to fork\n' "$3" "$3" >&2; exit 1; fi)sh",
         {{"fork_invalid_src_id_rejected",
           {got("fork_invalid_src stderr should contain 'INVALID_SRC:', got: ",
                "NO_CONTEXT:../etc/passwd\nerror: ../etc/passwd has no stored psyche context to fork\n")}}}},
        // ---- pick-spec choices
        {"pick_in_roster_order",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  printf '%s' "$out" | sed -E 's/\[(\{"label":"doyle"[^}]*\}),(\{"label":"todlando"[^}]*\}),(\{"label":"deployah"[^}]*\})\]/[\3,\1,\2]/'
  exit $rc; fi)sh",
         {{"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {kFirstLabel + "\"deployah\"\n  json(\"doyle\")\n    Which is: \"doyle\"\n"
                          "labels received: [\"deployah\",\"doyle\",\"todlando\"]; expected: "
                          "[\"doyle\",\"todlando\",\"deployah\"]\nGoogle Test trace:"}}}},
        {"pick_last_two_swapped",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  printf '%s' "$out" | sed -E 's/(\{"label":"todlando"[^}]*\}),(\{"label":"deployah"[^}]*\})/\2,\1/'
  exit $rc; fi)sh",
         {{"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"Expected equality of these values:\n  member(options[1], \"label\")\n    Which is: \"deployah\"\n"
            "  json(\"todlando\")\n    Which is: \"todlando\"\nlabels received: [\"doyle\",\"deployah\",\"todlando\"]"}}}},
        {"pick_third_label_misspelt",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/"label":"deployah"/"label":"deploya"/'; exit $rc; fi)sh",
         {{"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"Expected equality of these values:\n  member(options[2], \"label\")\n    Which is: \"deploya\"\n"
            "  json(\"deployah\")\n    Which is: \"deployah\""}}}},
        {"pick_description_an_array",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed '/"kind":"pick"/s/"description":"\([^"]*\)"/"description":["\1"]/'; exit $rc; fi)sh",
         {{"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"missing value: the option's description is not a string (got [\"",
            // Reported after the case unwound, with the run's trace still.
            "\" thrown in the test body.\nGoogle Test trace:",
            stdout_shown("{\"kind\":\"pick\",\"options\":[{\"label\":\"doyle\",\"description\":[\""), kSandboxGone},
           {"description should end with"}}}},
        {"all_live_description_an_object",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed '/"kind":"all-live"/s/"description":"\([^"]*\)"/"description":{"text":"\1"}/'; exit $rc; fi)sh",
         {{"pick_spec_all_online_agents_emits_all_live",
           {"missing value: the option's description is not a string (got {\"text\":\"live ("},
           {"description: "}}}},
        {"pick_description_with_full_stop",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/ ago"/ ago."/g'; exit $rc; fi)sh",
         {{"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"description should end with ' ago': ", " ago.\nGoogle Test trace:"}}}},
        {"prompt_new_four_starters",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  printf '%s' "$out" | sed '/"kind":"prompt-new"/s/}]}$/},{"label":"doc-writer","description":"Writes the docs"}]}/'
  exit $rc; fi)sh",
         {{"pick_spec_zero_agents_emits_prompt_new",
           {"Expected equality of these values:\n  options.size()\n    Which is: 4\n  3u\n    Which is: 3\n"
            "prompt-new surfaces top-3 starters"}}}},
        {"prompt_new_bug_handler_second",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  printf '%s' "$out" | sed -E '/"kind":"prompt-new"/s/\[(\{[^}]*\}),(\{[^}]*\})/[\2,\1/'
  exit $rc; fi)sh",
         {{"pick_spec_zero_agents_emits_prompt_new",
           {kFirstLabel + "\"feature-builder\"\n  json(\"repo-bug-handler\")\n    Which is: \"repo-bug-handler\"\n"
                          "labels received: [\"feature-builder\",\"repo-bug-handler\",",
            "]; expected: \"repo-bug-handler\" first\nGoogle Test trace:"}}}},
        {"one_agent_offered_as_pick",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  printf '%s' "$out" | sed -E 's/^\{"kind":"auto","id":"([^"]*)","last_active":"[^"]*","description":"([^"]*)"\}$/{"kind":"pick","options":[{"label":"\1","description":"\2","id":"\1"}]}/'
  exit $rc; fi)sh",
         {{"pick_spec_one_offline_agent_emits_auto",
           {"Expected equality of these values:\n  member(doc, \"kind\")\n    Which is: \"pick\"\n"
            "  json(\"auto\")\n    Which is: \"auto\"\nGoogle Test trace:",
            // The document the tool printed, not just the member.
            stdout_shown("{\"kind\":\"pick\",\"options\":[{\"label\":\"doyle\",\"description\":\"")}}}},
        {"all_live_label_capitalised",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/"label":"Fork doyle"/"label":"Fork Doyle"/'; exit $rc; fi)sh",
         {{"pick_spec_all_online_agents_emits_all_live",
           {"  member(options[0], \"label\")\n    Which is: \"Fork Doyle\"\n  json(\"Fork doyle\")\n"
            "    Which is: \"Fork doyle\"\nD-08 prefix convention"}}}},
        {"all_live_description_reworded",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/"description":"live (/"description":"online (/'; exit $rc; fi)sh",
         {{"pick_spec_all_online_agents_emits_all_live", {"Failed\ndescription: online (since "}}}},
        {"all_live_body_addendum_null",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed '/"kind":"all-live"/s/}$/,"body_addendum":null}/'; exit $rc; fi)sh",
         {{"pick_spec_all_online_agents_emits_all_live",
           {"Value of: has_member(doc, \"body_addendum\")\n  Actual: true\nExpected: false\nD-06: no body_addendum"}}}},
        // An absent member reads as null; the report tells the two apart
        // and shows the document.
        {"pick_options_dropped",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed '/"kind":"pick"/s/,"options":\[.*\]//'; exit $rc; fi)sh",
         {{"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"Value of: options.is_array()\n  Actual: false\nExpected: true\noptions array\n"
            "\"options\" is absent from the document\nGoogle Test trace:",
            "; stderr: \"\"; stdout: \"{\"kind\":\"pick\"}\\n\"\nrerun: "}}}},
        {"prompt_new_options_null",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed '/"kind":"prompt-new"/s/"options":\[.*\]/"options":null/'; exit $rc; fi)sh",
         {{"pick_spec_zero_agents_emits_prompt_new",
           {"options array\n\"options\" is of the wrong type: null, not an array\nGoogle Test trace:",
            "; stdout: \"{\"kind\":\"prompt-new\",\"options\":null}\\n\""}}}},
        {"auto_kind_dropped",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/"kind":"auto",//'; exit $rc; fi)sh",
         {{"pick_spec_one_offline_agent_emits_auto",
           {"member(doc, \"kind\")\n    Which is: null\n  json(\"auto\")\n    Which is: \"auto\"\n"
            "\"kind\" is absent from the document\nGoogle Test trace:",
            "; stdout: \"{\"id\":\"doyle\","}}}},
        {"all_live_label_a_number",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/"label":"Fork doyle"/"label":7/'; exit $rc; fi)sh",
         {{"pick_spec_all_online_agents_emits_all_live",
           {"Which is: 7\n  json(\"Fork doyle\")\n    Which is: \"Fork doyle\"\nD-08 prefix convention\n"
            "\"label\" is of the wrong type: a number, not a string\nGoogle Test trace:"}}}},
        {"pick_first_description_dropped",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed '/"kind":"pick"/s/"description":"[^"]*",//'; exit $rc; fi)sh",
         {{"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"C++ exception with description \"missing value: the option's description is absent\" thrown in the "
            "test body.\nGoogle Test trace:",
            "; stdout: \"{\"kind\":\"pick\",\"options\":[{\"label\":\"doyle\",\"id\":\"doyle\"}"}}}},
        // A log line before every answer: each case shows what the tool
        // printed, not only where the reader stopped.
        {"log_line_before_every_answer",
         R"sh(if [ "$2" = pick-spec ]; then printf 'INFO loading roster\n'; exec "$real" "$@"; fi)sh",
         {{"pick_spec_all_online_agents_emits_all_live",
           {"valid JSON on all-live: ", stdout_shown("INFO loading roster\\n{\"kind\":\"all-live\",")}},
          {"pick_spec_one_offline_agent_emits_auto",
           {"valid JSON on auto: ", stdout_shown("INFO loading roster\\n{\"kind\":\"auto\",")}},
          {"pick_spec_resolve_invalid_id_returns_error",
           {"valid JSON on resolve: ", stdout_shown("INFO loading roster\\n{\"")}},
          {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"valid JSON on pick: ", stdout_shown("INFO loading roster\\n{\"kind\":\"pick\",")}},
          {"pick_spec_zero_agents_emits_prompt_new",
           {"invalid JSON: ", stdout_shown("INFO loading roster\\n{\"kind\":\"prompt-new\",")}}}},
        // ---- pick-spec documents
        {"log_line_before_json",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  case "$out" in *'"kind":"prompt-new"'*) printf 'loading roster\n' ;; esac
  printf '%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_zero_agents_emits_prompt_new",
           {"invalid JSON: " + parse_error_of("loading roster\n{}") +
            " \u2014 stdout: loading roster\n{\"kind\":\"prompt-new\""}}}},
        {"two_json_documents",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  case "$out" in *'"kind":"auto"'*) printf '%s' "$out" ;; esac
  printf '%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_one_offline_agent_emits_auto",
           {got("valid JSON on auto: ", parse_error_of("{\"kind\":\"auto\"}\n{\"kind\":\"auto\"}"))}}}},
        // A NUL ends the reader's input and a byte order mark is skipped by
        // it; neither may let a broken answer through.
        {"answer_followed_by_nul_and_junk",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  case "$out" in *'"kind":"auto"'*) printf '%s\000junk' "$out"; exit $rc ;; esac
  printf '%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_one_offline_agent_emits_auto", {"valid JSON on auto: parse error: a NUL byte at offset "}}}},
        {"answer_followed_by_nul_and_second_answer",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  case "$out" in *'"kind":"pick"'*) printf '%s\000%s' "$out" "$out"; exit $rc ;; esac
  printf '%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"valid JSON on pick: parse error: a NUL byte at offset "}}}},
        {"answer_after_byte_order_mark",
         R"sh(if [ "$2" = pick-spec ] && [ "$3" = --resolve ]; then capture_out "$@"; printf '\357\273\277%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_resolve_invalid_id_returns_error",
           {"valid JSON on resolve: parse error: the output starts with a byte order mark"}}}},
        // Nested 100,000 deep: refused, and every later case still reports.
        {"answer_nested_100000_deep",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  case "$out" in *'"kind":"all-live"'*)
    awk 'BEGIN { printf "{\"kind\":"; for (i = 0; i < 100000; i++) printf "["; for (i = 0; i < 100000; i++) printf "]"; print "}" }'
    exit $rc ;; esac
  printf '%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_all_online_agents_emits_all_live",
           {"valid JSON on all-live: parse error: the JSON value is nested deeper than 512 levels"}}}},
        // Deep but within what is read: the report shows the value cut short.
        {"kind_nested_400_deep",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  case "$out" in *'"kind":"auto"'*)
    awk 'BEGIN { printf "{\"kind\":"; for (i = 0; i < 400; i++) printf "["; for (i = 0; i < 400; i++) printf "]"; print "}" }'
    exit $rc ;; esac
  printf '%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_one_offline_agent_emits_auto",
           {"member(doc, \"kind\")\n    Which is: [[[[", "[... 1 item(s)]]]]"}}}},
        {"zero_agents_answer_as_1_mib_log",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"
  case "$out" in *'"kind":"prompt-new"'*) head -c 1048576 /dev/zero | tr '\0' 'x'; exit $rc ;; esac
  printf '%s' "$out"; exit $rc; fi)sh",
         {{"pick_spec_zero_agents_emits_prompt_new",
           {"invalid JSON: ", " \u2014 stdout: xxxx", "xxxx\n[... 983040 bytes left out ...]\nxxxx"},
           {std::string(32769, 'x')}}}},
        {"resolve_answer_in_array",
         R"sh(if [ "$2" = pick-spec ] && [ "$3" = --resolve ]; then capture_out "$@"; printf '%s' "$out" | sed 's/.*/[&]/'; exit $rc; fi)sh",
         {{"pick_spec_resolve_invalid_id_returns_error",
           {"Expected equality of these values:\n  member(doc, \"kind\")\n    Which is: null\n"
            "  json(\"resolve\")\n    Which is: \"resolve\"\n"
            "\"kind\" is absent: the document is an array, not an object\nGoogle Test trace:"}}}},
        {"resolve_error_null",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/"error":"[^"]*"/"error":null/'; exit $rc; fi)sh",
         {{"pick_spec_resolve_invalid_id_returns_error",
           {got("invalid id should set error field; got ",
                R"({"error":null,"id":"../etc/passwd","kind":"resolve"})")}}}},
        {"resolve_error_number",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/"error":"[^"]*"/"error":1/'; exit $rc; fi)sh",
         {{"pick_spec_resolve_invalid_id_returns_error",
           {got("invalid id should set error field; got ", R"({"error":1,"id":"../etc/passwd","kind":"resolve"})")}}}},
        // A string is all the case asks of the error, even an empty one.
        {"resolve_error_empty_string",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out" | sed 's/"error":"[^"]*"/"error":""/'; exit $rc; fi)sh",
         {}},
        {"choice_document_with_exit_1",
         R"sh(if [ "$2" = pick-spec ]; then capture_out "$@"; printf '%s' "$out"
  case "$out" in *'"kind":"prompt-new"'*|*'"kind":"auto"'*|*'"kind":"pick"'*) exit 1 ;; esac
  exit $rc; fi)sh",
         {{"pick_spec_zero_agents_emits_prompt_new",
           {"Expected equality of these values:\n  run.exit_code\n    Which is: 1\n  0\n"
            "pick-spec should exit 0; stderr=\nGoogle Test trace:"}},
          {"pick_spec_one_offline_agent_emits_auto",
           {"Expected equality of these values:\n  run.exit_code\n    Which is: 1\n  0\nGoogle Test trace:"},
           {"stderr="}},
          {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
           {"Expected equality of these values:\n  run.exit_code\n    Which is: 1\n  0\nGoogle Test trace:"},
           {"stderr="}}}},
    };
}

// A daemon in a session of its own is out of the tool's group; where the
// runner finds it, the case's trace names it.
std::vector<Fault> leftover_faults() {
    // The sleeper inherits the tool's stdout and so keeps the pipe open after the tool has exited.
    // The 'x' is there to make the case fail: a run that differs from the real one in nothing but
    // its leftover would pass, as list_leaves_a_sleeper_behind does, and there would be no trace
    // in which to look for the phrases.
    const std::string daemon =
        R"sh(if [ "$2" = list ]; then setsid sleep 600 & "$real" "$@"; rc=$?; printf 'x'; exit $rc; fi)sh";
    // These two hold on every platform the row runs on: the stray 'x' breaks the golden
    // comparison, and the open pipe is noticed whether or not its holder can be found. The vector
    // is not const because the next step may add to it.
    std::vector<std::string> phrases = {kStdoutDiffers, "another process still held the tool's output open when it exited"};
    // A setting of the build decides how much is asked. Where it is false the row still runs, but
    // asks only that the open output is mentioned, not that the process is named.
    if (GOLDEN_SELF_FINDS_LEFTOVERS) {
        // The phrase stops right before the process id, which differs from run to run. The next
        // phrase takes up again behind the text that follows the id, so what lies between them
        // goes unchecked, while the "ended" and the rerun line after it are still required.
        phrases.push_back("output after that is not captured\nleft running by the tool: pid ");
        phrases.push_back("); ended\nrerun: cd '");
    }
    // A table of one row, in the same form as the main one, so that all_faults can append it
    // without a special case.
    return {{"list_prints_more_and_leaves_a_daemon", daemon, {{"golden_list_empty", phrases}}}};
}

// ValuesIn takes a single container, so the fixed rows and those that depend on the build are
// joined here. Names must stay unique across both parts, since both end up in the same test suite.
std::vector<Fault> all_faults() {
    std::vector<Fault> all = faults();
    // The temporary vector lives until the loop is over, so its rows can be bound by reference and
    // moved out instead of copied.
    for (Fault& fault : leftover_faults()) all.push_back(std::move(fault));
    return all;
}

// "$TOOL" in a phrase stands for the path of the tool written for the row.
std::vector<CaseFailure> with_tool(std::vector<CaseFailure> failures, const std::string& tool) {
    // Works on its own copy, because the parameter was taken by value. The row itself keeps its
    // $TOOL, which matters as GoogleTest holds it as a const parameter and may run the test again
    // with --gtest_repeat, then with another tool path.
    for (CaseFailure& failure : failures) {
        for (std::string& phrase : failure.phrases) {
            // The search goes on behind the inserted path, not at its start, so a path that itself
            // contained $TOOL could not make the loop run forever. With the tool at /tmp/a/yarv,
            // 11 characters long, a hit at offset 10 lets the next search begin at 21. A phrase
            // without the word is left as it is.
            for (auto at = phrase.find("$TOOL"); at != std::string::npos; at = phrase.find("$TOOL", at + tool.size())) {
                // 5 is the length of "$TOOL"; it has to change along with the word searched for
                // above.
                phrase.replace(at, 5, tool);
            }
        }
    }
    return failures;
}

// GoogleTest makes a fresh fixture object for each row, so no row sees files that another one
// wrote.
class FaultyTool : public testing::TestWithParam<Fault> {
protected:
    // A member and not a local of the test body, so the folder is there from before the tool is
    // written until after the last check. A folder per row is needed because the tool has the same
    // file name in each, and rows run in parallel would otherwise overwrite one another's script.
    platform::TempDir scratch_ = platform::TempDir::create("golden_self-");
};

// Writes the row's tool, runs the whole suite once against it and compares the complete outcome
// with the row. Running just the guarding case would be quicker, but could not show that the fault
// leaves the other cases alone. A new row therefore costs one full run of the suite.
TEST_P(FaultyTool, FailsExactlyTheCaseThatGuardsAgainstIt) {
    const Fault& fault = GetParam();
    // The returned path is used twice: the suite gets it as its yarv, and with_tool puts it into
    // the expected phrases. Both must be the same text, or the line that records new golden files
    // would not match.
    const auto tool = golden_self::write_fault_tool(scratch_.path(), tool_for(fault));
    const golden_self::SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN, .yarv_binary = tool.string()});
    // The script is generated again for the message instead of being read back from disk.
    // fault_tool_script depends on nothing but its arguments, so the same row and folder give the
    // text that was written. GoogleTest evaluates what is streamed here only if the expectation
    // fails.
    EXPECT_TRUE(golden_self::suite_outcome_is(run, with_tool(fault.failures, tool.string())))
        << "tool script:\n" << golden_self::fault_tool_script(tool_for(fault), scratch_.path());
}

INSTANTIATE_TEST_SUITE_P(Suite, FaultyTool, testing::ValuesIn(all_faults()),
                         [](const testing::TestParamInfo<Fault>& param_info) { return std::string(param_info.param.name); });

// ---- what reaches a report ------------------------------------------------

// No control a terminal would act on: C0 but line feed and tab, DEL, C1.
testing::AssertionResult harmless_on_a_terminal(std::string_view what, std::string_view text) {
    // Goes by index and not by character because a C1 control takes two bytes in UTF-8 and the
    // check has to look one byte ahead. Empty text passes without a single step, so a caller who
    // needs the text to be there must check that separately.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // At the last byte there is no next one; 0 lies outside the range 0x80 to 0x9F, so a text
        // that ends in 0xC2 is neither read past its end nor reported.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // A second byte in the C1 range counts only after 0xC2. C2 9B is U+009B and is reported,
        // C2 A0 is a no-break space and passes, and so does the dash E2 80 94 that the suite
        // prints before "stdout:", although it contains 0x80. A carriage return is reported, as it
        // lets later text cover the start of a line.
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next < 0xA0)) {
            // Shows up to 80 bytes before the control and 80 from it on: for i = 200 the excerpt
            // starts at 120, for i = 30 it starts at 0. substr cuts the length at the end of the
            // text. The excerpt is escaped, or this message would itself send the control to the
            // terminal.
            return testing::AssertionFailure() << what << " holds a raw control at byte " << i << ": "
                                               << golden_live::escape_bytes(text.substr(i > 80 ? i - 80 : 0, 160));
        }
    }
    return testing::AssertionSuccess();
}

// A tool that writes escape sequences, bells, carriage returns and C1
// controls could clear the maintainer's screen or write over a line of the
// report: each reaches the console, the XML and the JSON report written out.
TEST(ReceivedText, ReachesNoReportWithARawControl) {
    // Declared first and so destroyed last: the tool, both runs and the XML file all depend on
    // this folder.
    const platform::TempDir scratch = platform::TempDir::create("golden_self-");
    const golden_self::FaultTool tool{
        .real = YARV_BIN,
        .faults = {{"list-psyches", R"sh(    printf 'No psyche\033[2J\007\r agents\302\233\n' >&2; exit 0)sh"},
                   {"list", R"sh(    "$real" "$@"; rc=$?; printf '\033]0;title\007\r\302\233'; exit $rc)sh"},
                   {"pick-spec", R"sh(    capture_out "$@"
    case "$out" in
      *'"kind":"auto"'*) printf '\033[31m%s\r\n' "$out"; exit $rc ;;
      *'"kind":"all-live"'*)
        printf '{"kind":"all-live","options":[{"label":"Fork \\u001b[2J\302\233doyle","description":"live (1s)"}]}'
        exit $rc ;;
    esac
    printf '%s' "$out"; exit $rc)sh"}}};
    const auto tool_path = golden_self::write_fault_tool(scratch.path(), tool);
    const std::vector<CaseFailure> failures = {
        {"golden_list_empty",
         {"received value: \"\\x1B]0;title\\x07\\r\\xC2\\x9B\"", "; stdout: \"\\x1B]0;title\\x07\\r\\xC2\\x9B\""}},
        {"golden_list_psyches_empty",
         {got("list_psyches_empty stderr should contain 'No psyche agents.', got: ",
              "No psyche\\x1B[2J\\x07\\r agents\\xC2\\x9B\n")}},
        {"pick_spec_all_online_agents_emits_all_live", {"Which is: \"Fork \\u001b[2J\\u009bdoyle\"\n"}},
        {"pick_spec_one_offline_agent_emits_auto",
         {"valid JSON on auto: ", stdout_shown("\\x1B[31m{\"kind\":\"auto\""), "}\\n\\r\\n\"\nrerun: "}},
    };

    // This one run supplies three of the texts to be searched: the failures from the JSON report,
    // the console output and stderr.
    const golden_self::SuiteRun run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN, .yarv_binary = tool_path.string()});
    // An expectation and not an assertion, so that the searches below still take place when the
    // outcome differs; a raw control may be the very reason why it does.
    EXPECT_TRUE(golden_self::suite_outcome_is(run, failures));
    // Goes through the cases in the report and not just the four expected to fail, so a control in
    // an unexpected failure is found as well. The case name in the label says which one it was.
    for (const auto& c : run.cases) EXPECT_TRUE(harmless_on_a_terminal("the JSON report of " + c.name, c.failures));
    // The console is checked apart from the report because the text takes another way there: what
    // GoogleTest escapes when it writes a file, it may print as it is.
    EXPECT_TRUE(harmless_on_a_terminal("the console", run.process.stdout_bytes.view()));
    EXPECT_TRUE(harmless_on_a_terminal("the suite's stderr", run.process.stderr_bytes.view()));

    const auto xml = scratch.path() / "report.xml";
    // A second run is needed because --gtest_output names one format and one file. The suite's
    // JSON report is switched off with json_report, so that the XML request is the one in force;
    // the tool and its faults are the same as before.
    const golden_self::SuiteRun xml_run = golden_self::run_suite({.binary = GOLDEN_LIVE_BIN,
                                                                  .args = {"--gtest_output=xml:" + xml.string()},
                                                                  .yarv_binary = tool_path.string(),
                                                                  .json_report = false});
    // Without a JSON report there are no cases to compare, so the exit status is what shows that
    // the suite ran and ended as expected. The summary is added because the status alone would not
    // say what went wrong.
    EXPECT_EQ(xml_run.process.end.exit_code(), 101) << xml_run.summary();
    const std::string report = golden_self::read_file(xml);
    // Has to go along with the search for controls: an empty or cut-off report holds no controls
    // either and would pass. Finding the text in its escaped form shows that the received output
    // did get into the XML and was made readable there, not dropped.
    EXPECT_NE(report.find("No psyche\\x1B[2J\\x07\\r agents\\xC2\\x9B"), std::string::npos) << report;
    EXPECT_TRUE(harmless_on_a_terminal("the XML report", report));
    EXPECT_TRUE(harmless_on_a_terminal("the console", xml_run.process.stdout_bytes.view()));
}

// A stopped case's report ends with its rerun line on a line of its own,
// and says that the sandbox is gone, GOLDEN_LIVE_KEEP=1 or not.
TEST(StoppedCase, ShowsItsRerunLineAndThatTheSandboxIsGone) {
    // The two rows differ in the suite's environment and in the note expected for it. They share
    // the signal, the case and the check that nothing is left, as GOLDEN_LIVE_KEEP=1 must not keep
    // the sandbox of a stopped suite.
    const struct {
        const char* label;
        // Added to the suite's environment as name and value; empty for the row that leaves the
        // setting out.
        std::vector<std::pair<std::string, std::string>> env;
        // The text expected directly after the rerun command. Both notes begin with a line break,
        // which is what puts that command on a line of its own.
        std::string note;
    } rows[] = {
        {"not kept", {}, kSandboxGone},
        {"kept", {{"GOLDEN_LIVE_KEEP", "1"}}, "\nthe sandbox is removed when the case ends: a stopped suite keeps none"},
    };
    for (const auto& row : rows) {
        // Adds the row's label to the failures below, which would otherwise look the same for both
        // rows.
        SCOPED_TRACE(row.label);
        golden_self::SleepingRun sleeping({.binary = GOLDEN_LIVE_BIN, .env = row.env}, YARV_BIN);
        // Stops the test if the signal could not be sent while the tool was running: there would
        // be no interrupted case, and the checks below would fail for a misleading reason. An
        // ASSERT returns from the whole test, so a failure in the first row also skips the second.
        // The summary is fetched only in that event.
        ASSERT_TRUE(sleeping.signal_suite(SIGTERM)) << "the tool never ran\n" << sleeping.result().summary();
        // Taken after the signal, so it describes the suite as it ended. Kept in a local because
        // `stopped` below points into it.
        const golden_self::SuiteRun run = sleeping.result();
        // A suite that died of the signal without writing its report has no cases to look up; this
        // tells that apart from a report that lacks the case.
        ASSERT_TRUE(run.reported) << run.summary();
        // The case in which the sleeping tool holds the suite up; the command clear-psyche testid
        // expected below is the one it runs. The result is null if the report has no such case,
        // hence the assertion before it is used.
        const golden_self::CaseResult* stopped = run.find("golden_clear_psyche_none");
        ASSERT_NE(stopped, nullptr) << run.summary();
        // One unbroken phrase from the exception to the start of the rerun command, so nothing may
        // stand between them and the command must begin its own line. The phrase breaks off at the
        // folder, which depends on where the test runs.
        EXPECT_NE(stopped->failures.find("C++ exception with description \"stopped by SIGTERM\" thrown in the test "
                                         "body.\nrerun: cd '"),
                  std::string::npos)
            << stopped->failures;
        // Takes up the same command at its arguments and ties the row's note to its end. With
        // GOLDEN_LIVE_KEEP=1 the usual advice to set that variable would be pointless, so another
        // note is required there.
        EXPECT_NE(stopped->failures.find("' 'live' 'clear-psyche' 'testid' </dev/null" + row.note),
                  std::string::npos)
            << stopped->failures;
        // Compared with an empty list instead of asking for a size, so that a failure prints the
        // names of what was left behind. The same is asked of both rows: the one with
        // GOLDEN_LIVE_KEEP=1 shows that a stop outweighs the wish to keep the sandbox.
        EXPECT_EQ(sleeping.left_in_tmp(), std::vector<std::string>{}) << "no sandbox left";
    }
}

}  // namespace
