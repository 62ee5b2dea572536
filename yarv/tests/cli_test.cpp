/*
 * Runs the built program on tables of command lines and compares exit code, stdout and stderr, and
 * in some cases the files left behind. Each table function returns cases for one group of
 * commands, and run_cases carries them out, each in its own sandbox. A case can prepare the
 * sandbox before the run and inspect it afterwards. In these tables a malformed command line exits
 * with 2, and a well-formed one that cannot be carried out with 1.
 */
#include "support.hpp"

#include <gtest/gtest.h>


#include <functional>
#include <string>
#include <vector>

namespace {

using yarv_test::Sandbox;
namespace fs = yarv_test::fs;

// `contains` suits output of which only a part is fixed by the case, such as a usage line within a
// longer help text.
enum class Match { exact, contains };

// The tables fill this by position, so a new field belongs at the end, with a default, or the
// existing rows shift.
struct CliCase {
    std::string name;
    // May be empty, written {} in the tables; run_cases then leaves the sandbox as it was made.
    std::function<void(const Sandbox&)> setup;
    std::vector<std::string> args;
    int exit_code;
    // "$LIVE" stands for the pid of this test process.
    std::string out;
    // Unlike `out`, this text is compared as written: "$LIVE" is not replaced in it.
    std::string err;
    Match out_match = Match::exact;
    Match err_match = Match::exact;
    // Runs after the program has ended, on the same sandbox, to look at what was created, kept or
    // removed.
    std::function<void(const Sandbox&)> check = {};
    bool without_home = false;
};

// The pid is that of the test process, which is bound to be running while the program looks it up,
// so the session counts as online.
std::string live_info() {
    return R"({"yarv_id":"x","started":"2026-05-10T13:00:00Z","mode":"test","pid":)" + std::to_string(yarv_test::current_pid()) +
           R"(,"session_id":"s","state":"live","parent_pid":null,"parent_id":null,"agent_id":null,"cwd":null})";
}

// The record still says "live", so the pid is what must make the program treat this session as
// offline.
std::string stale_info() {
    return R"({"started":"2026-05-10T12:00:00Z","pid":)" + std::to_string(yarv_test::reaped_pid()) +
           R"(,"state":"live"})";
}

void expect_stream(const std::string& actual, const std::string& expected, Match match, const char* stream) {
    if (match == Match::exact) {
        EXPECT_EQ(actual, expected) << stream;
    } else {
        // An empty `expected` is found in any text, so a case that wants no output has to use
        // Match::exact.
        EXPECT_NE(actual.find(expected), std::string::npos) << stream << ": " << actual;
    }
}

const std::string unknown_command =
    "error: unrecognized subcommand 'foobar'\n\nUsage: yarv live <COMMAND>\n\nFor more information, try '--help'.\n";
const std::string no_online = "No online live agents. Pass --all to include offline.\n";
const std::string planted_secret = "PLANTED secret context";
// An array, because its size includes the NUL in the middle. A string made from the pointer alone
// would stop after "stored". sizeof gives 18 with the closing NUL, and the - 1 leaves the 17 bytes
// of the context.
constexpr char stored_context_raw[] = "stored\0context\r\n\xff";
const std::string stored_context(stored_context_raw, sizeof stored_context_raw - 1);

// Shows that a command which finds nothing does not leave a state folder behind.
const auto no_state_created = [](const Sandbox& box) { EXPECT_FALSE(fs::exists(box.state)); };
// Puts a file exactly where the id "../etc/passwd" would lead if it were joined to the agents
// folder unchecked: agents/../etc/passwd is tracked/etc/passwd. Without it, a program that skipped
// the check would merely find nothing, and the cases would prove less.
const auto plant_outside = [](const Sandbox& box) {
    yarv_test::write_file(box.state / "psyches" / "tracked" / "etc" / "passwd" / "live_context.md", planted_secret);
};

std::vector<CliCase> usage_cases() {
    // The name uses only the last argument, so several cases share "help: --help"; the expected
    // usage line tells them apart. Help must go to stdout with exit code 0 and leave stderr empty.
    const auto help = [](std::vector<std::string> args, std::string usage_line) {
        return CliCase{"help: " + args.back(), {}, args, 0, "Usage: " + usage_line + "\n", "", Match::contains};
    };
    return {
        {"unknown command", {}, {"live", "foobar"}, 2, "", unknown_command},
        {"unknown top-level command", {}, {"foobar"}, 2, "", "error: unrecognized subcommand 'foobar'",
         Match::exact, Match::contains},
        {"no command at all", {}, {}, 2, "", "Usage: yarv <COMMAND>", Match::exact, Match::contains},
        {"no live command", {}, {"live"}, 2, "", "Usage: yarv live <COMMAND>", Match::exact, Match::contains},
        {"unknown option", {}, {"live", "list", "--bogus"}, 2, "", "unexpected argument '--bogus'", Match::exact,
         Match::contains},
        {"flag given a value", {}, {"live", "list", "--all=yes"}, 2, "", "Usage: yarv live list", Match::exact,
         Match::contains},
        {"extra positional", {}, {"live", "list", "extra"}, 2, "", "unexpected argument 'extra'", Match::exact,
         Match::contains},
        {"missing id", {}, {"live", "psyche-download"}, 2, "", "<ID>", Match::exact, Match::contains},
        {"second id missing", {}, {"live", "fork", "doyle"}, 2, "", "<NEW>", Match::exact, Match::contains},
        {"one id too many", {}, {"live", "clear-psyche", "a", "b"}, 2, "", "unexpected argument 'b'", Match::exact,
         Match::contains},
        {"resolve without value", {}, {"live", "pick-spec", "--resolve"}, 2, "", "--resolve <ID>", Match::exact,
         Match::contains},
        help({"--help"}, "yarv <COMMAND>"),
        help({"live", "--help"}, "yarv live <COMMAND>"),
        help({"live", "-h"}, "yarv live <COMMAND>"),
        help({"live", "fork", "--help"}, "yarv live fork <SRC> <NEW>"),
        help({"live", "pick-spec", "-h"}, "yarv live pick-spec [--resolve <ID>]"),
        help({"live", "pulse-wait", "--help"}, "yarv live pulse-wait <SECONDS>"),
        {"version", {}, {"--version"}, 0, "yarv 0.1.0\n", ""},
    };
}

std::vector<CliCase> list_cases() {
    // doyle has no session in the case that uses this, and deployah has one, so both ways of
    // combining roster and sessions are covered.
    const std::string roster =
        R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T11:00:00Z"},)"
        R"({"id":"deployah","last_active":"2026-05-05T14:00:00Z"}],"last_used":"doyle"})";
    return {
        {"list without state", {}, {"live", "list"}, 0, "", no_online, Match::exact, Match::exact, no_state_created},
        {"list shows only online agents",
         [](const Sandbox& box) {
             // Four sessions of which one may be listed: "stale" has a process that ended,
             // "noready" lacks the marker, and ".hidden" is not a valid id although its record is
             // the same as doyle's.
             box.add_session("doyle", live_info());
             box.add_session("stale", stale_info());
             box.add_session("noready", live_info(), false);
             box.add_session(".hidden", live_info());
         },
         {"live", "list"},
         0,
         "doyle\tlive\tsince 2026-05-10T13:00:00Z\tpid $LIVE\n",
         ""},
        {"list with only stale sessions", [](const Sandbox& box) { box.add_session("stale", stale_info()); },
         {"live", "list"}, 0, "", no_online},
        {"list --all merges sessions and roster",
         [roster](const Sandbox& box) {
             // deployah is in both sources and must appear once, as live. "stale" is known from
             // its folder alone, so its line has no last activity, while doyle's comes from the
             // roster.
             box.add_session("deployah", live_info());
             box.add_session("stale", stale_info());
             yarv_test::write_file(box.roster(), roster);
         },
         {"live", "list", "--all"},
         0,
         "deployah\tlive\tsince 2026-05-10T13:00:00Z\tpid $LIVE\n"
         "doyle\toffline\tlast active 2026-05-10T11:00:00Z\n"
         "stale\toffline\n",
         ""},
        {"list --all with nothing known", {}, {"live", "list", "--all"}, 0, "", "No live agents known.\n",
         Match::exact, Match::exact, no_state_created},
        {"list --all with a corrupt roster",
         [](const Sandbox& box) { yarv_test::write_file(box.roster(), "{"); },
         {"live", "list", "--all"}, 1, "", "LIVE_AGENT_IDS.json", Match::exact, Match::contains},
        {"list without HOME or QIV_HOME", {}, {"live", "list"}, 1, "", "QIV_HOME", Match::exact, Match::contains,
         {}, true},
        {"list-psyches without state", {}, {"live", "list-psyches"}, 0, "", "No psyche agents.\n", Match::exact,
         Match::exact, no_state_created},
        {"list-psyches sorted, skipping bad folders",
         [](const Sandbox& box) {
             // Added in reverse order, so that the expected output shows the sorting and not the
             // order of creation.
             box.add_context("zed", "z");
             box.add_context("alpha", "a");
             box.add_context("bad name", "b");
             box.add_context(".hidden", "h");
             // A valid id whose folder has no context file must not be listed.
             fs::create_directories(box.agents_dir() / "empty");
         },
         {"live", "list-psyches"},
         0,
         "alpha\nzed\n",
         ""},
    };
}

std::vector<CliCase> psyche_cases() {
    return {
        {"download prints the bytes", [](const Sandbox& box) { box.add_context("doyle", stored_context); },
         {"live", "psyche-download", "doyle"}, 0, stored_context, ""},
        {"download without context", {}, {"live", "psyche-download", "ghost"}, 1, "", "NO-CONTEXT:ghost\n",
         Match::exact, Match::exact, no_state_created},
        {"download with hostile id", plant_outside, {"live", "psyche-download", "../etc/passwd"}, 1, "",
         "INVALID_ID:../etc/passwd", Match::exact, Match::contains},
        {"download with empty id", {}, {"live", "psyche-download", ""}, 1, "", "INVALID_ID:", Match::exact,
         Match::contains},
        {"download with dash id after --", {}, {"live", "psyche-download", "--", "-x"}, 1, "", "INVALID_ID:-x",
         Match::exact, Match::contains},
        {"clear removes context and empty folder", [](const Sandbox& box) { box.add_context("doyle", "c"); },
         {"live", "clear-psyche", "doyle"}, 0, "Cleared the psyche context of doyle.\n", "", Match::exact,
         Match::exact,
         [](const Sandbox& box) {
             EXPECT_FALSE(fs::exists(box.agents_dir() / "doyle"));
             // Only the agent's own folder goes; the agents folder above it stays, even though it
             // is now empty.
             EXPECT_TRUE(fs::exists(box.agents_dir()));
         }},
        {"clear keeps a folder with other files",
         [](const Sandbox& box) {
             box.add_context("doyle", "c");
             yarv_test::write_file(box.agents_dir() / "doyle" / "notes.md", "n");
         },
         {"live", "clear-psyche", "doyle"}, 0, "Cleared the psyche context of doyle.\n", "", Match::exact,
         Match::exact,
         [](const Sandbox& box) {
             // Asks for the context file itself, since the folder has to survive here because of
             // notes.md.
             EXPECT_FALSE(fs::exists(box.context("doyle")));
             EXPECT_EQ(yarv_test::read_file(box.agents_dir() / "doyle" / "notes.md"), "n");
         }},
        {"clear with nothing stored", {}, {"live", "clear-psyche", "ghost"}, 0, "",
         "No psyche context for ghost; nothing to clear.\n", Match::exact, Match::exact, no_state_created},
        {"clear with hostile id", plant_outside, {"live", "clear-psyche", "../etc/passwd"}, 1, "",
         "INVALID_ID:../etc/passwd", Match::exact, Match::contains,
         [](const Sandbox& box) {
             // The refusal message alone would not show that nothing was deleted, so the planted
             // file is read back.
             EXPECT_EQ(yarv_test::read_file(box.state / "psyches/tracked/etc/passwd/live_context.md"), planted_secret);
         }},
    };
}

// Every period in this table is refused, so no case actually waits. 59 sits just below the limit,
// and the long row of nines does not fit in 64 bits, which parse_seconds reports as too large
// instead of as an invalid digit.
std::vector<CliCase> pulse_cases() {
    // The start of the message; each case adds its own number and the closing bracket, so 59 gives
    // "(got 59)" and a line break.
    const std::string minimum = "error: Minimum pulse period is 60 seconds (got ";
    return {
        {"pulse below minimum", {}, {"live", "pulse-wait", "10"}, 2, "", minimum + "10)\n"},
        {"pulse just below minimum", {}, {"live", "pulse-wait", "59"}, 2, "", minimum + "59)\n"},
        {"pulse zero", {}, {"live", "pulse-wait", "0"}, 2, "", minimum + "0)\n"},
        {"pulse not a number", {}, {"live", "pulse-wait", "abc"}, 2, "", "invalid value 'abc'", Match::exact,
         Match::contains},
        {"pulse empty", {}, {"live", "pulse-wait", ""}, 2, "", "invalid value ''", Match::exact, Match::contains},
        {"pulse negative", {}, {"live", "pulse-wait", "-5"}, 2, "", "'-5'", Match::exact, Match::contains},
        {"pulse negative after --", {}, {"live", "pulse-wait", "--", "-5"}, 2, "", "invalid value '-5'",
         Match::exact, Match::contains},
        {"pulse with exponent", {}, {"live", "pulse-wait", "1e3"}, 2, "", "invalid value '1e3'", Match::exact,
         Match::contains},
        {"pulse with blank", {}, {"live", "pulse-wait", " 60"}, 2, "", "invalid value", Match::exact,
         Match::contains},
        {"pulse overflow", {}, {"live", "pulse-wait", "99999999999999999999999"}, 2, "", "too large", Match::exact,
         Match::contains},
        {"pulse missing", {}, {"live", "pulse-wait"}, 2, "", "<SECONDS>", Match::exact, Match::contains},
    };
}

// For each case: make a sandbox, run setup, start the program, compare, then run check. setup has
// to come before the start, as the program finds its files on disk.
void run_cases(const std::vector<CliCase>& cases) {
    const std::string live_pid = std::to_string(yarv_test::current_pid());
    for (const CliCase& c : cases) {
        // The name is added to the messages of failures inside this round of the loop, which would
        // otherwise all point to the same few lines.
        SCOPED_TRACE(c.name);
        // Made anew in each round, so files from one case cannot reach the next and the order of
        // the cases does not matter.
        const Sandbox box;
        if (c.setup) {
            c.setup(box);
        }
        yarv_test::EnvChanges env = box.env();
        if (c.without_home) {
            // All of the sandbox's variables are cleared, not just one: with QIV_HOME gone but
            // HOME left, locate_state_home would still find a directory.
            for (auto& change : env) {
                change.second = std::nullopt;
            }
        }
        const auto run = yarv_test::run_yarv(c.args, env, box.repo);
        // EXPECT and not ASSERT, so a wrong exit code does not hide the comparison of the streams
        // or the remaining cases. stderr is added to the message, as it tends to say why.
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        // The pid differs from run to run, so the tables hold a placeholder that is filled in
        // here.
        expect_stream(run.out, yarv_test::replace_all(c.out, "$LIVE", live_pid), c.out_match, "stdout");
        expect_stream(run.err, c.err, c.err_match, "stderr");
        if (c.check) {
            c.check(box);
        }
    }
}

// Each test runs a whole table, so a single failing row fails the test; the traced case name tells
// which one it was.
TEST(CliBinary, UsageAndHelp) {
    run_cases(usage_cases());
}

TEST(CliBinary, ListCommands) {
    run_cases(list_cases());
}

TEST(CliBinary, PsycheCommands) {
    run_cases(psyche_cases());
}

TEST(CliBinary, PulseWaitArguments) {
    run_cases(pulse_cases());
}

}  // namespace
