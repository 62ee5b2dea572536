/*
 * Tests how a command line and its environment variables are judged before GoogleTest gets them:
 * refused with a one-line reason, or accepted with the arguments to hand on. Most tests are tables
 * of rows; `gate()` puts a program name before a row's arguments, turns its map into a variable
 * lookup and passes both with the registry's case names to `gl::check_command_line`. Settings come
 * from the row's map instead of the process environment, so the caller's own variables don't sway
 * those verdicts. Files, links and report paths live in a `Fixture` directory per test. Two tests
 * take the linked GoogleTest as the measure, one by running this program again through `own_run`,
 * one by calling its integer parser.
 */
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <type_traits>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <platform/child_process.hpp>
#include <platform/environment.hpp>
#include <platform/temp_dir.hpp>

#include "gate.hpp"
#include "golden_live.hpp"
#include "mismatch_report.hpp"
#include "self/host_os.hpp"

namespace gl = golden_live;
namespace host = golden_self::host;

namespace {

// Leftovers are sorted into three outcomes: words, an error, or neither, as with "--help", which
// gives no word and no error. A misspelt flag must land in the error: taken as a word, or dropped,
// it would leave the run on a default setting that was not asked for.
TEST(HarnessArgs, BareWordsFilterAndOptionsAreRefused) {
    struct Case {
        std::vector<std::string> leftovers;
        std::vector<std::string> words;
        bool refused;
    };
    // Single and double dashes and a slash before "gtest_" are all refused, and so is an empty
    // argument, which as a word would become the pattern "**" and select everything. A dash or
    // colon inside a word is refused because both have a meaning in a filter: "a:b" would split
    // into two patterns.
    const Case cases[] = {
        {{}, {}, false},
        {{"pick_spec"}, {"pick_spec"}, false},
        {{"fork", "list"}, {"fork", "list"}, false},
        {{"--help"}, {}, false},
        {{"--gtest_filtr=live.*"}, {}, true},
        {{"--gtest_list_test"}, {}, true},
        {{"-gtest_bogus"}, {}, true},
        {{"/gtest_bogus"}, {}, true},
        {{"--verbose"}, {}, true},
        {{"-x"}, {}, true},
        {{""}, {}, true},
        {{"pick-spec"}, {}, true},  // would start a negative pattern
        {{"pick_spec-"}, {}, true},
        {{"a:b"}, {}, true},
    };
    for (const auto& c : cases) {
        // The empty row needs its own label, since `front()` on an empty vector is undefined.
        SCOPED_TRACE(c.leftovers.empty() ? std::string("(none)") : c.leftovers.front());
        const auto result = gl::classify_leftover_args(c.leftovers);
        EXPECT_EQ(!result.error.empty(), c.refused) << result.error;
        // The words are compared only for accepted rows; what `words` holds beside an error is
        // left open, so callers must look at `error` first.
        if (!c.refused) {
            EXPECT_EQ(result.words, c.words);
        }
        // Holds for accepted rows too, where the error is empty and `find` gives npos.
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
}

// Two reasons can apply to an argument with a dash, and the position decides: "pick-spec" and
// "list-" are told that case names hold no such character, "-list" that it is an unknown option.
// The check for a leading dash therefore has to come before the one for a dash elsewhere.
TEST(HarnessArgs, AWordHoldingADashIsRefusedForThatReasonWhereverTheDashStands) {
    for (const char* word : {"pick-spec", "pick_spec-", "list-"}) {
        SCOPED_TRACE(word);
        EXPECT_NE(gl::classify_leftover_args({word}).error.find("no case name contains '-' or ':'"), std::string::npos);
    }
    EXPECT_NE(gl::classify_leftover_args({"-list"}).error.find("unknown option: -list"), std::string::npos)
        << "a leading dash is an option";
}

// The words are joined with ':', which means "or" in a filter: "fork" and "list" select the cases
// that hold either one, not just those that hold both. The stars let a word match anywhere in
// "suite.case", the suite name included.
TEST(HarnessArgs, WordsBecomeSubstringPatternsOfTheFullName) {
    EXPECT_EQ(gl::filter_for_words({"pick_spec"}), "*pick_spec*");
    EXPECT_EQ(gl::filter_for_words({"fork", "list"}), "*fork*:*list*");
}

// The gate has to predict what GoogleTest will select, so its own matcher must agree on the odd
// forms too. A filter is positive patterns, then after the first '-' negative ones, each part
// split at ':'.
TEST(HarnessArgs, FilterFollowsGoogleTestsSemantics) {
    struct Case {
        const char* filter;
        const char* name;
        bool matches;
    };
    // "*a*b*c*" fails on "xaxcxb" because the letters must come in order and no 'c' follows the
    // 'b'. In "*-*:x" both '*' and 'x' are negative, so the '*' there excludes all names.
    // "live.*-" has an empty negative part, which excludes nothing, while a wholly empty filter
    // selects nothing.
    const Case cases[] = {
        {"*", "live.golden_list_empty", true},
        {"live.golden_list_empty", "live.golden_list_empty", true},
        {"live.golden_list", "live.golden_list_empty", false},  // a plain pattern is the whole name
        {"live.*list*", "live.golden_list_empty", true},
        {"live.golden_list_?mpty", "live.golden_list_empty", true},
        {"live.golden_list_?", "live.golden_list_empty", false},
        {"*a*b*c*", "xaxbxc", true},
        {"*a*b*c*", "xaxcxb", false},
        {"nope:live.*", "live.x", true},
        {"live.*-*list*", "live.golden_list_empty", false},
        {"live.*-*list*", "live.golden_unknown_cmd", true},
        {"-*list*", "live.golden_unknown_cmd", true},  // empty positive part means '*'
        {"", "live.x", false},
        {"live.*-", "live.x", true},
        {"*-*:x", "live.x", false},
        {"**", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " ~ " + c.name);
        EXPECT_EQ(gl::filter_matches(c.filter, c.name), c.matches);
    }
}

// ---- the gate ------------------------------------------------------------------

using Env = std::map<std::string, std::string>;

// Keeps a variable that is unset (nullopt) apart from one set to an empty string. The gate treats
// them differently: an empty GTEST_SHARD_STATUS_FILE is refused, an unset one is fine.
gl::EnvLookup lookup(const Env& env) {
    // The map is captured by copy because callers pass temporaries, as in `lookup({})`; a
    // reference would dangle as soon as the returned function outlived that argument.
    return [env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// Builds the "suite.case" names that filters are matched against, from the real registry.
// Renaming, adding or removing a case can thus change the expected texts below, above all the
// lists of nearest names.
std::vector<std::string> full_names() {
    std::vector<std::string> names;
    for (const auto& c : gl::registry()) names.push_back(std::string(gl::kSuiteName) + "." + c.name);
    return names;
}

// Runs the gate as on a platform where arguments read as they were given, since no code page is
// passed; the code page tests call `check_command_line` themselves. The program name goes in first
// because the gate expects an argv-like list and hands that first entry back in `gtest_args`.
gl::GateResult gate(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "golden_live");
    return gl::check_command_line(args, lookup(env), full_names());
}

// Gives a test its own directory, so paths can't collide between tests and what is left in it can
// be listed exactly at the end.
struct Fixture {
    platform::TempDir dir = platform::TempDir::create("gate_test-");

    // Binary mode keeps "\n" one byte on Windows and lets NUL and other raw bytes through
    // unchanged. The stream is a temporary that closes at the end of its statement, so the text is
    // on disk before the path is returned.
    std::string file(const std::string& name, const std::string& text) const {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // The target need not exist: `create_symlink` only stores its path, which is how the tests get
    // dangling links. Call it only where `host::kMakesSymbolicLinks` holds, since it throws on
    // failure.
    std::string link(const std::string& name, const std::string& target) const {
        const auto path = dir.path() / name;
        std::filesystem::create_symlink(target, path);
        return path.string();
    }

    // Only composes a path and creates nothing, so it also serves for files and directories that
    // must be missing.
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
};

// One row that has to be refused. At least one of `args` and `env` must be filled, because the
// loop takes its trace label from one of them.
struct RefusedCase {
    std::vector<std::string> args;
    Env env;
    std::string phrase;  // in the one-line reason
    // True where the command line itself is malformed, such as an unknown flag, a bad flag value
    // or words beside a filter, so the usage text helps. False where the form is right but the
    // outcome is not, such as a filter that selects nothing or a report path that can't be
    // written.
    bool usage;
};

// A run of no case would end as a success, and an abort would lose the report and the cleanup, so
// both kinds of setting are stopped before GoogleTest sees them. The rows check the reason as well
// as the refusal: a setting refused for the wrong cause fails here.
TEST(Gate, RefusesWhatWouldRunNoCaseOrEndInGoogleTestsHelpAbortOrExit) {
    const Fixture fx;
    const std::string flags = fx.file("flags", "--gtest_filter=live.*list*\n\n--gtest_shuffle\n");
    // The second line is a bare word, which a flag file may not hold; the reason has to give its
    // line number, 2.
    const std::string bad_flags = fx.file("bad_flags", "--gtest_filter=live.*\nlist\n");
    // A flag file naming another flag file is refused at that line, even though the inner file is
    // valid by itself.
    const std::string nested = fx.file("nested", "--gtest_flagfile=" + flags + "\n");
    const std::string nomatch_flags = fx.file("nomatch_flags", "--gtest_filter=zzz\n");
    const std::string plain_file = fx.file("plain", "");
    // The length is given because the literal holds a NUL: three raw bytes plus the 15 of
    // "--gtest_shuffle" make 18, and without it the string would end after two bytes. The 5000
    // further bytes make a line that has to be cut to keep the reason short.
    const std::string binary = fx.file("binary", std::string("\x01\xff\0--gtest_shuffle", 18) + std::string(5000, 'x'));
    // Paths as the one-line reasons show them (a Windows path's backslashes
    // doubled); the words the OS gives for a path through a plain file.
    const auto shown = [](const std::string& text) { return gl::cut_for_report(text, 200); };
    // On Windows the gate words this itself; elsewhere the phrase is the system's text for
    // ENOTDIR.
    const std::string not_a_directory = kWindows ? "is not a directory" : "Not a directory";
    // The harmless first flag shows that the whole file is examined and that the reason names the
    // flag at fault together with the file it came from.
    const std::string throwing_flags = fx.file("throwing", "--gtest_shuffle\n--gtest_throw_on_failure\n");
    const std::string death_flags = fx.file("death", "--gtest_internal_run_death_test=x|1|2|3\n");
    // Not "nul": Windows reads that name as its null device.
    const std::string nul_flags = fx.file("nul_byte", std::string("--gtest_filter=nomatch\0:*\n", 26));
    // The bound is used up by newlines, so the flag lies just past it. Reading only up to the
    // bound and carrying on would drop that flag without a word; the file has to be refused
    // instead.
    const std::string huge_flags = fx.file("huge", std::string(gl::kMaxFlagFileBytes, '\n') + "--gtest_shuffle\n");
    // Rows give arguments, variables, a phrase of the reason and whether usage is shown. Where a
    // flag and its variable are both set, the flag decides: --gtest_repeat=0 is refused although
    // GTEST_REPEAT is 2. A file under `plain_file` can't be created for any user, root included,
    // which a directory without write permission would not ensure.
    std::vector<RefusedCase> cases = {
        // What the user typed is escaped and cut, so the reason stays one short line.
        {{"pick\nsepc"}, {}, "no case matches 'pick\\nsepc'", false},
        {{"--gtest_flagfile=" + binary}, {}, "is not a GoogleTest flag: \\x01\\xFF\\x00--gtest_shuffle", false},
        {{"pick_sepc"}, {}, "no case matches 'pick_sepc'", false},
        {{"--gtest_filter=live.nothing*"}, {}, "no case matches --gtest_filter=live.nothing*", false},
        {{"--gtest_filter=*-*"}, {}, "no case matches", false},
        {{}, {{"GTEST_FILTER", "zzz"}}, "no case matches GTEST_FILTER=zzz", false},
        {{}, {{"TESTBRIDGE_TEST_ONLY", "zzz"}}, "no case matches TESTBRIDGE_TEST_ONLY=zzz", false},
        {{"--gtest_repeat=0"}, {}, "no case runs: --gtest_repeat=0", false},
        {{}, {{"GTEST_REPEAT", "0"}}, "no case runs: GTEST_REPEAT=0", false},
        {{"--gtest_repeat=0"}, {{"GTEST_REPEAT", "2"}}, "--gtest_repeat=0", false},  // the flag wins
        {{}, {{"GTEST_REPEAT", "twice"}}, "GTEST_REPEAT must be a 32-bit integer", false},
        {{"--gtest_filtr=x"}, {}, "unknown GoogleTest flag: --gtest_filtr=x", true},
        {{"--gtest_repeat=x"}, {}, "--gtest_repeat=x", true},
        {{"--gtest_repeat=99999999999"}, {}, "--gtest_repeat=99999999999", true},
        {{"--gtest_filter"}, {}, "needs a value", true},
        {{"-gtest_filter=x"}, {}, "-gtest_filter=x", true},
        {{"--frobnicate"}, {}, "unknown option: --frobnicate", true},
        {{"pick_spec", "--gtest_filter=live.*"}, {}, "bare words cannot be combined with --gtest_filter", true},
        {{"pick_spec"}, {{"GTEST_FILTER", "live.*"}}, "bare words cannot be combined with GTEST_FILTER", true},
        {{"--gtest_flagfile=" + fx.dir.path().string() + "/missing"}, {}, "No such file or directory", false},
        {{"--gtest_flagfile=" + fx.dir.path().string()}, {}, "cannot read the flag file", false},
        {{"--gtest_flagfile=" + bad_flags}, {}, "line 2 of the flag file", false},
        {{"--gtest_flagfile=" + nested}, {}, "line 1 of the flag file", false},
        {{"--gtest_flagfile=" + nomatch_flags}, {}, "no case matches --gtest_filter=zzz (from", false},
        {{"--gtest_output=jsn:x.json"}, {}, "unknown report format", false},
        {{"--gtest_output=json:" + plain_file + "/report.json"}, {}, not_a_directory, false},
        {{"--gtest_output=xml:" + plain_file + "/sub/"}, {}, not_a_directory, false},
        {{"--gtest_output=json:" + fx.dir.path().string()}, {}, "is a directory", false},
        {{}, {{"GTEST_OUTPUT", "json:" + plain_file + "/r.json"}}, "GTEST_OUTPUT=json:", false},
        {{}, {{"XML_OUTPUT_FILE", plain_file + "/r.xml"}}, "XML_OUTPUT_FILE=", false},
        {{}, {{"XML_OUTPUT_FILE", plain_file + "/r.xml"}},
         "cannot write the report of XML_OUTPUT_FILE=" + shown(plain_file + "/r.xml") + ": " +
             (kWindows ? shown(plain_file) + " is not a directory" : plain_file + "/r.xml: Not a directory"),
         false},
        {{}, {{"GTEST_SHARD_INDEX", "5"}, {"GTEST_TOTAL_SHARDS", "2"}}, "GTEST_SHARD_INDEX=5 must be", false},
        {{}, {{"GTEST_SHARD_INDEX", "-2"}, {"GTEST_TOTAL_SHARDS", "2"}}, "GTEST_SHARD_INDEX=-2", false},
        {{}, {{"GTEST_SHARD_INDEX", "0"}, {"GTEST_TOTAL_SHARDS", "0"}}, "below GTEST_TOTAL_SHARDS=0", false},
        {{}, {{"GTEST_SHARD_INDEX", "1"}}, "set together", false},
        {{}, {{"GTEST_TOTAL_SHARDS", "3"}}, "set together", false},
        {{}, {{"GTEST_TOTAL_SHARDS", "3x"}, {"GTEST_SHARD_INDEX", "0"}}, "GTEST_TOTAL_SHARDS must be", false},
        {{}, {{"GTEST_SHARD_STATUS_FILE", plain_file + "/status"}}, "GTEST_SHARD_STATUS_FILE", false},
        {{}, {{"GTEST_SHARD_STATUS_FILE", fx.path("missing") + "/status"}},
         "cannot write GTEST_SHARD_STATUS_FILE: " + shown(fx.path("missing")) + ": No such file or directory", false},
        {{}, {{"GTEST_SHARD_STATUS_FILE", ""}}, "GTEST_SHARD_STATUS_FILE is set but empty", false},
        // GoogleTest would write to a file it could not open: SIGSEGV, listing too.
        {{}, {{"TEST_PREMATURE_EXIT_FILE", fx.path("missing") + "/premature"}},
         "cannot write TEST_PREMATURE_EXIT_FILE: " + shown(fx.path("missing")) + ": No such file or directory", false},
        {{"--gtest_list_tests"}, {{"TEST_PREMATURE_EXIT_FILE", fx.path("missing") + "/premature"}},
         "cannot write TEST_PREMATURE_EXIT_FILE", false},
        {{}, {{"TEST_PREMATURE_EXIT_FILE", fx.dir.path().string()}}, "is a directory", false},
        {{}, {{"TEST_PREMATURE_EXIT_FILE", plain_file + "/premature"}},
         "cannot write TEST_PREMATURE_EXIT_FILE: " + shown(plain_file), false},
        {{"--gtest_random_seed=x"}, {}, "bad value for a GoogleTest flag (a 32-bit integer is needed): --gtest_random_seed=x", true},
        {{"--gtest_stack_trace_depth=9999999999"}, {}, "a 32-bit integer is needed", true},
        // Each would end the run in an abort, a trap or exit 1, the sandbox left.
        {{"--gtest_throw_on_failure"}, {}, "--gtest_throw_on_failure is refused: a failed case", false},
        {{"--gtest_throw_on_failure=1"}, {}, "--gtest_throw_on_failure=1 is refused", false},
        {{}, {{"GTEST_THROW_ON_FAILURE", "1"}}, "GTEST_THROW_ON_FAILURE=1 is refused", false},
        {{}, {{"GTEST_THROW_ON_FAILURE", ""}}, "GTEST_THROW_ON_FAILURE= is refused", false},
        {{"--gtest_break_on_failure"}, {}, "--gtest_break_on_failure is refused: a failed case", false},
        {{}, {{"GTEST_BREAK_ON_FAILURE", "1"}}, "GTEST_BREAK_ON_FAILURE=1 is refused", false},
        {{"--gtest_catch_exceptions=0"}, {}, "--gtest_catch_exceptions=0 is refused", false},
        {{}, {{"GTEST_CATCH_EXCEPTIONS", "0"}}, "GTEST_CATCH_EXCEPTIONS=0 is refused", false},
        {{"--gtest_throw_on_failure=0", "--gtest_throw_on_failure"}, {}, "--gtest_throw_on_failure is refused", false},
        {{"--gtest_flagfile=" + throwing_flags}, {}, "--gtest_throw_on_failure (from " + shown(throwing_flags) + ") is refused", false},
        {{"--gtest_stream_result_to=localhost:9"}, {}, "--gtest_stream_result_to=localhost:9 is refused", false},
        {{}, {{"GTEST_STREAM_RESULT_TO", "localhost:9"}}, "GTEST_STREAM_RESULT_TO=localhost:9 is refused", false},
        {{"--help"}, {{"GTEST_STREAM_RESULT_TO", "localhost:9"}}, "GTEST_STREAM_RESULT_TO=localhost:9 is refused", false},
        {{"--gtest_stream_result_to=localhost:9", "--help"}, {}, "is refused: GoogleTest aborts", false},
        {{"--gtest_internal_run_death_test=x"}, {}, "is GoogleTest's own flag for its death-test children", false},
        {{"--gtest_internal_run_death_test=a|1|2|3"}, {}, "--gtest_internal_run_death_test=a|1|2|3 is GoogleTest's own", false},
        {{"--gtest_list_tests", "--gtest_internal_run_death_test="}, {}, "death-test children", false},
        {{"--help", "--gtest_internal_run_death_test=x"}, {}, "death-test children", false},
        {{"--gtest_flagfile=" + death_flags}, {}, "death-test children", false},
        // GoogleTest would read "--gtest_filter=nomatch" and run nothing.
        {{"--gtest_flagfile=" + nul_flags}, {}, "line 1 of the flag file " + shown(nul_flags) + " holds a NUL byte: --gtest_filter=nomatch\\x00:*", false},
        {{"--gtest_flagfile=" + huge_flags}, {}, "is longer than 1048576 bytes", false},
        // False is listing's only way out; what is not false lists, so a
        // repeat of 0 beside it is harmless.
        {{"--gtest_list_tests=false", "--gtest_repeat=0"}, {}, "no case runs: --gtest_repeat=0", false},
    };
    // Endless: the gate stops reading at its bound.
    if (const auto endless = host::endless_file()) {
        // Added only where the host has such a file. It has no end to reach, so a gate that read
        // the file whole before checking its size would hang here.
        cases.push_back({{"--gtest_flagfile=" + *endless}, {}, "is longer than 1048576 bytes", false});
    }
    // A dangling link is written through: where it points must be writable.
    if (host::kMakesSymbolicLinks) {
        // "gone" is never created, so the link's target lacks even its parent directory. Judging
        // only the directory that holds the link would accept the path, as that one is writable.
        const std::string dangling_status = fx.link("status-link", fx.path("gone") + "/status");
        const std::string dangling_report = fx.link("report-link", fx.path("gone") + "/report.xml");
        // The expected reason names both the link and the directory missing behind it; the link
        // alone would leave the reader looking at a directory that exists.
        cases.push_back({{},
                         {{"GTEST_SHARD_STATUS_FILE", dangling_status}},
                         "cannot write GTEST_SHARD_STATUS_FILE: " + dangling_status + " is a link to " +
                             fx.path("gone") + "/status, and " + fx.path("gone") + ": No such file or directory",
                         false});
        cases.push_back({{"--gtest_output=xml:" + dangling_report}, {},
                         dangling_report + " is a link to " + fx.path("gone"), false});
    }
    // The phrases are non-empty, so a row the gate accepts fails as well: its error is empty and
    // the phrase isn't found.
    for (const auto& c : cases) {
        // A row without arguments is labelled by its first variable, which relies on that map
        // being non-empty.
        SCOPED_TRACE(c.args.empty() ? c.env.begin()->first : c.args.back());
        const gl::GateResult result = gate(c.args, c.env);
        EXPECT_NE(result.error.find(c.phrase), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
        EXPECT_EQ(result.show_usage, c.usage) << result.error;
        // Bounds the reason even for the 5000-byte flag line, with room for the paths that some
        // reasons quote.
        EXPECT_LT(result.error.size(), 1000u);
    }
}

// The counterpart of the refusals: settings close to a refused one that must still pass, and
// exactly what is handed on for them. Bare words never reach GoogleTest as arguments; they come
// back as `word_filter` instead.
TEST(Gate, AcceptsWhatSelectsACaseAndHandsGoogleTestOnlyItsFlags) {
    const Fixture fx;
    const std::string flags = fx.file("flags", "--gtest_filter=live.*list*\n\n--gtest_shuffle\n");
    // A pipe, as a shell's process substitution gives one: it reads once.
    const auto piped = host::pipe_holding("--gtest_filter=live.*fork*\n--gtest_list_tests\n");
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::vector<std::string> gtest_args;  // after argv[0]
        // Empty when no word was given, which differs from a filter of "*": the caller can tell
        // that GoogleTest's own filter setting stands.
        std::optional<std::string> word_filter;
        // Set when cases are only listed, whether the flag came from the command line or from a
        // flag file.
        bool list_only;
    };
    // A word beside GTEST_FILTER=* passes, as '*' restricts nothing, while "live.*" there is
    // refused. Missing directories in a report path are accepted because GoogleTest creates them;
    // a shard status file gets no such help. A shard index and total of -1 are GoogleTest's values
    // for "not sharded", and a repeat of -1 means without end.
    std::vector<Case> cases = {
        {{}, {}, {}, std::nullopt, false},
        {{"live.golden_list_empty"}, {}, {}, "*live.golden_list_empty*", false},
        {{"fork", "list"}, {}, {}, "*fork*:*list*", false},
        {{"pick_spec", "--gtest_shuffle"}, {}, {"--gtest_shuffle"}, "*pick_spec*", false},
        {{"list"}, {{"GTEST_FILTER", "*"}}, {}, "*list*", false},
        {{"--gtest_filter=-*list*"}, {}, {"--gtest_filter=-*list*"}, std::nullopt, false},
        {{"--gtest_list_tests"}, {}, {"--gtest_list_tests"}, std::nullopt, true},
        {{"--gtest_list_tests=0"}, {}, {"--gtest_list_tests=0"}, std::nullopt, false},
        // Listing runs nothing, so a repeat count does not matter to it.
        {{"--gtest_list_tests", "--gtest_repeat=0"}, {}, {"--gtest_list_tests", "--gtest_repeat=0"}, std::nullopt, true},
        {{"--gtest_repeat=-1"}, {}, {"--gtest_repeat=-1"}, std::nullopt, false},
        // The flag file is read once and its flags handed on in its place.
        {{"--gtest_flagfile=" + flags, "--gtest_repeat=2"}, {},
         {"--gtest_filter=live.*list*", "--gtest_shuffle", "--gtest_repeat=2"}, std::nullopt, false},
        {{}, {{"XML_OUTPUT_FILE", fx.path("report.xml")}}, {}, std::nullopt, false},
        {{}, {{"GTEST_SHARD_STATUS_FILE", fx.path("status")}}, {}, std::nullopt, false},
        {{}, {{"TEST_PREMATURE_EXIT_FILE", fx.path("premature")}}, {}, std::nullopt, false},
        {{"--gtest_list_tests"}, {{"TEST_PREMATURE_EXIT_FILE", fx.path("premature")}}, {"--gtest_list_tests"},
         std::nullopt, true},
        {{}, {{"TEST_PREMATURE_EXIT_FILE", ""}}, {}, std::nullopt, false},  // GoogleTest's unset
        // Off in the spellings GoogleTest reads as off.
        {{"--gtest_throw_on_failure=0", "--gtest_break_on_failure=false"}, {},
         {"--gtest_throw_on_failure=0", "--gtest_break_on_failure=false"}, std::nullopt, false},
        {{}, {{"GTEST_THROW_ON_FAILURE", "0"}, {"GTEST_BREAK_ON_FAILURE", "0"}, {"GTEST_CATCH_EXCEPTIONS", "1"},
              {"GTEST_STREAM_RESULT_TO", ""}},
         {}, std::nullopt, false},
        {{"--gtest_throw_on_failure=f"}, {{"GTEST_THROW_ON_FAILURE", "1"}}, {"--gtest_throw_on_failure=f"},
         std::nullopt, false},  // the flag wins
        {{"--gtest_catch_exceptions"}, {{"GTEST_CATCH_EXCEPTIONS", "0"}}, {"--gtest_catch_exceptions"}, std::nullopt,
         false},
        {{"--gtest_stream_result_to="}, {}, {"--gtest_stream_result_to="}, std::nullopt, false},
        {{"--gtest_output=json:" + fx.dir.path().string() + "/new/sub/r.json"}, {},
         {"--gtest_output=json:" + fx.dir.path().string() + "/new/sub/r.json"}, std::nullopt, false},
        {{"--gtest_output=xml:" + fx.dir.path().string() + "/new/"}, {},
         {"--gtest_output=xml:" + fx.dir.path().string() + "/new/"}, std::nullopt, false},
        {{"--gtest_output="}, {}, {"--gtest_output="}, std::nullopt, false},
        // More shards than cases leave some shards empty: no typo, so no refusal.
        {{}, {{"GTEST_TOTAL_SHARDS", "20"}, {"GTEST_SHARD_INDEX", "19"}}, {}, std::nullopt, false},
        {{}, {{"GTEST_TOTAL_SHARDS", "-1"}, {"GTEST_SHARD_INDEX", "-1"}}, {}, std::nullopt, false},
    };
    // Names what the directory may hold after all rows have run. Rows below that create something
    // there have to add it here, or the final comparison fails.
    std::set<std::string> expected_left = {"flags"};
    if (piped) {
        // A second read of the pipe would find nothing, so the row passes only if the flags judged
        // and the flags handed on come from the same read.
        cases.push_back({{"--gtest_flagfile=" + piped->path()}, {},
                         {"--gtest_filter=live.*fork*", "--gtest_list_tests"}, std::nullopt, true});
    }
    if (host::kMakesSymbolicLinks) {
        // The link dangles, but its target's directory exists, so the file could be created
        // through it. The target must still be missing afterwards, as `expected_left` names the
        // link and not "status-target".
        cases.push_back({{}, {{"GTEST_SHARD_STATUS_FILE", fx.link("status-link", fx.path("status-target"))}}, {},
                         std::nullopt, false});
        // The link is made while the arguments are built; the expected ones use `path`, which
        // gives the same string without trying to create it twice.
        cases.push_back({{"--gtest_output=json:" + fx.link("report-link", fx.path("report-target"))}, {},
                         {"--gtest_output=json:" + fx.path("report-link")}, std::nullopt, false});
        expected_left.insert({"status-link", "report-link"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(no arguments)") : c.args.front());
        const gl::GateResult result = gate(c.args, c.env);
        // Comparing with an empty string, not just testing for one, prints the unexpected reason
        // when a row fails.
        EXPECT_EQ(result.error, "");
        // The program name stays first, because GoogleTest skips argv[0] when it parses flags.
        std::vector<std::string> expected_args{"golden_live"};
        expected_args.insert(expected_args.end(), c.gtest_args.begin(), c.gtest_args.end());
        EXPECT_EQ(result.gtest_args, expected_args);
        EXPECT_EQ(result.word_filter, c.word_filter);
        EXPECT_EQ(result.list_only, c.list_only);
        EXPECT_FALSE(result.help);
    }
    // Two rows send reports below "new", which doesn't exist. The gate has to judge by the nearest
    // directory that does, without creating the rest to find out.
    EXPECT_FALSE(std::filesystem::exists(fx.dir.path() / "new")) << "probing makes no directory";
    std::set<std::string> left;
    // Done once after the loop, over the directory all rows share, so a probe file left by any of
    // them shows up.
    for (const auto& entry : std::filesystem::directory_iterator(fx.dir.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, expected_left)
        << "only the flag file and the links: probing makes no file";
}

// Every spelling GoogleTest reads as false turns listing off, so the
// refusal of a run of nothing still applies; every other one lists.
TEST(Gate, ListingIsOffOnlyForTheSpellingsGoogleTestReadsAsFalse) {
    // The first character decides: '0', 'f' or 'F' means false, so "fnord" is off, while "no" and
    // the empty value in the second loop turn listing on.
    for (const char* value : {"0", "00", "f", "F", "false", "FALSE", "False", "fnord"}) {
        const std::string arg = std::string("--gtest_list_tests=") + value;
        SCOPED_TRACE(arg);
        EXPECT_FALSE(gate({arg}).list_only);
        // With listing off, a repeat of 0 leaves nothing to do and is refused. The same flag
        // beside a value that lists is accepted below.
        EXPECT_NE(gate({arg, "--gtest_repeat=0"}).error.find("no case runs"), std::string::npos);
    }
    for (const char* value : {"", "1", "true", "yes", "no", "T"}) {
        const std::string arg = std::string("--gtest_list_tests=") + value;
        SCOPED_TRACE(arg);
        EXPECT_TRUE(gate({arg}).list_only);
        EXPECT_EQ(gate({arg, "--gtest_repeat=0"}).error, "");
    }
    // Both orders are needed: one alone would also pass if the gate simply favoured on or off.
    EXPECT_TRUE(gate({"--gtest_list_tests=0", "--gtest_list_tests"}).list_only) << "the last one wins";
    EXPECT_FALSE(gate({"--gtest_list_tests", "--gtest_list_tests=0"}).list_only);
}

// The gate's flag list is pinned by hand; this holds it against the
// GoogleTest this program links (the suite's own): a flag its --help names
// that the gate does not know would be refused as a typo, and a flag the
// gate knows that GoogleTest no longer takes would reach it as one.
std::string own_run(const std::vector<std::string>& args) {
    // Without the variables that would select, repeat or write elsewhere.
    platform::Command command;
    // The child is this same test program, so `args` must keep it from running tests, as --help
    // and a listing do. Otherwise the child would reach the test that calls this and start a child
    // of its own.
    command.program = host::own_program().string();
    command.env_removals = {"GTEST_FILTER",           "GTEST_OUTPUT",       "XML_OUTPUT_FILE",  "GTEST_REPEAT",
                            "GTEST_SHARD_STATUS_FILE", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    const platform::Output output = platform::run(command);
    // Doesn't end the function: the output is still returned, and the caller's own checks then
    // show what the child printed.
    EXPECT_EQ(output.end.exit_code(), 0) << output.stderr_bytes.view();
    // Copied into a string because the view points into `output`, which ends with this function.
    return std::string(output.stdout_bytes.view());
}

// A sentence of GoogleTest's help text, used both ways: it must appear after --help, and must be
// absent when a flag was understood, as an unknown flag makes GoogleTest print its help.
constexpr std::string_view kHelpMarker = "This program contains tests written using Google Test";

// Compares in both directions, then tries the flags one by one. After a GoogleTest update, a
// failure here shows which names the gate's list has too many or too few.
TEST(Gate, KnowsExactlyTheFlagsOfTheLinkedGoogleTest) {
    const std::string help = own_run({"--help"});
    // Stops the test if the help didn't come, since comparing names gathered from other output
    // would only add misleading failures.
    ASSERT_NE(help.find(kHelpMarker), std::string::npos) << help;
    std::set<std::string> in_help;
    // Takes the names out of the running text. The prefix is 8 characters long, so a name starts
    // at `at + 8` and ends before the first character that is no lowercase letter or underscore:
    // "--gtest_color=" gives "color". Should the text end with a name, `end` is npos and `substr`
    // stops at the end by itself. Repeated names fall together in the set.
    for (std::size_t at = help.find("--gtest_"); at != std::string::npos; at = help.find("--gtest_", at + 1)) {
        const std::size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", at + 8);
        in_help.insert(help.substr(at + 8, end - at - 8));
    }
    std::set<std::string> gate_listed;
    for (const auto& flag : gl::googletest_flags()) gate_listed.insert(std::string(flag.name));
    for (const auto name : gl::googletest_unlisted_flags()) {
        // `erase` does two jobs: it takes out a name that --help leaves unmentioned, and its count
        // of 1 proves that the gate had listed it. The next loop does the same for flags whose
        // mention depends on the host.
        EXPECT_EQ(gate_listed.erase(std::string(name)), 1u) << name << " is no flag of the gate";
    }
    for (const std::string& name : host::googletest_flags_left_out_of_help()) {
        EXPECT_EQ(gate_listed.erase(name), 1u) << name << " is no flag of the gate";
    }
    EXPECT_EQ(in_help, gate_listed) << "the flags --help names, against the gate's";

    // Each flag the gate knows, with a harmless value, is taken: GoogleTest
    // answers a flag it does not know with its help.
    for (const auto& flag : gl::googletest_flags()) {
        if (flag.name == "internal_run_death_test") continue;  // aborts, whatever its value
        std::string arg = "--gtest_" + std::string(flag.name);
        // Flags that need a particular value are picked by name before the choice by kind. The
        // null device serves as an empty flag file, so nothing further is read from it.
        if (flag.name == "flagfile") {
            arg += std::string("=") + host::kNullDevice;
        } else if (flag.name == "color") {
            arg += "=auto";
        } else if (flag.kind == gl::FlagKind::int32) {
            arg += "=1";
        } else if (flag.kind == gl::FlagKind::boolean) {
            // Zero keeps switches off that would change how the child behaves. For list_tests
            // itself this is undone by the later --gtest_list_tests, as the last one wins.
            arg += "=0";
        } else {
            arg += "=";
        }
        SCOPED_TRACE(arg);
        // The flag under trial comes first so that the two fixed ones override it where they set
        // the same thing. The filter names no test, so the child lists nothing and its output
        // stays short.
        const std::string out = own_run({arg, "--gtest_list_tests", "--gtest_filter=NoSuchSuite.NoSuchTest"});
        EXPECT_EQ(out.find(kHelpMarker), std::string::npos) << out;
    }
}

// Outside UTF-8 (a Windows that ignores the manifest's code page) GoogleTest
// reads argv, its variables and file names through the ANSI code page: "Ж"
// becomes "?", "é" a byte the gate cannot open. No such text gets through.
TEST(Gate, OutsideUtf8EveryNonAsciiGoogleTestSettingIsRefused) {
    // The code page is passed in as data, so these rows run on any host and don't need a Windows
    // machine set up that way.
    const Fixture fx;
    // Spelt as UTF-8 bytes, so the text doesn't depend on how the compiler reads this source. A
    // hex escape runs on while hex digits follow; the 's' and the '.' after these end it.
    const std::string accented = fx.path("r\xC3\xA9sum\xC3\xA9.xml");
    const std::string non_ascii_flags = fx.file("flags", "--gtest_shuffle\n--gtest_filter=-*\xD0\x96*\n");
    // A code page with no command line as given, for the checks at the end, whose arguments are
    // plain ASCII.
    const gl::NarrowText cp1252{1252, {}};
    struct Row {
        std::vector<std::string> args;
        Env env;
        std::vector<std::string> given;  // the command line before the code page, when it differs
        std::string phrase;
    };
    const std::string refused = " is refused: GoogleTest reads it in the ANSI code page 1252 here, not as UTF-8";
    // Filters, report paths, words, flag file lines and variables are all covered, since
    // GoogleTest would read any of them wrongly. Even the negative filter "-*Ж*" is refused: read
    // as "-*?*" it would exclude every name of at least one character instead of none.
    const Row rows[] = {
        {{"--gtest_filter=-*\xD0\x96*"}, {}, {}, "--gtest_filter=-*\xD0\x96*" + refused},
        // What argv holds after the code page may be plain ASCII: the
        // command line as given tells.
        {{"--gtest_filter=-*?*"}, {}, {"--gtest_filter=-*\xD0\x96*"}, "--gtest_filter=-*\xD0\x96*" + refused},
        {{"--gtest_output=xml:" + accented}, {}, {}, refused},
        {{"\xD0\x96"}, {}, {}, "\xD0\x96" + refused},
        {{"--gtest_flagfile=" + non_ascii_flags}, {}, {}, "--gtest_filter=-*\xD0\x96* (from a flag file)" + refused},
        {{}, {{"GTEST_FILTER", "-*\xD0\x96*"}}, {}, "GTEST_FILTER=-*\xD0\x96*" + refused},
        {{}, {{"XML_OUTPUT_FILE", accented}}, {}, "XML_OUTPUT_FILE=" + gl::cut_for_report(accented, 200) + refused},
        {{}, {{"GTEST_OUTPUT", "xml:" + accented}}, {}, "GTEST_OUTPUT=xml:"},
        {{}, {{"GTEST_SHARD_STATUS_FILE", accented}}, {}, "GTEST_SHARD_STATUS_FILE=" },
        {{}, {{"GTEST_COLOR", "\xC3\xA9"}}, {}, "GTEST_COLOR=" },
        {{}, {{"TESTBRIDGE_TEST_ONLY", "\xD0\x96"}}, {}, "TESTBRIDGE_TEST_ONLY=" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? row.env.begin()->first : row.args.front());
        std::vector<std::string> args = row.args;
        args.insert(args.begin(), "golden_live");
        // The command line as given carries no program name, unlike `args`. Rows that leave
        // `given` empty pass their own arguments there, meaning that the code page changed
        // nothing.
        const gl::GateResult result =
            gl::check_command_line(args, lookup(row.env), full_names(), {1252, row.given.empty() ? row.args : row.given});
        // Two checks because some phrases name only the setting; the second makes sure that the
        // code page was the cause and not, say, an unknown word.
        EXPECT_NE(result.error.find(row.phrase), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(refused), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;

        // In UTF-8, and on POSIX, the same settings read as they were given.
        for (const gl::NarrowText& reads_as_given : {gl::NarrowText{platform::kUtf8CodePage, row.args}, gl::NarrowText{}}) {
            // Only this refusal has to be gone, not all of them: the word "Ж" still matches no
            // case and is refused for that.
            EXPECT_EQ(gl::check_command_line(args, lookup(row.env), full_names(), reads_as_given).error.find(refused),
                      std::string::npos);
        }
    }

    // ASCII means the same bytes in every ANSI code page, and variables that
    // GoogleTest never reads are not its business.
    const Env ascii = {{"GTEST_FILTER", "live.*list*"}, {"XML_OUTPUT_FILE", fx.path("report.xml")},
                       {"YARV_BINARY", "C:\\t\xC3\xA9st\\yarv.exe"}, {"PATH", "C:\\\xD0\x96"}};
    // Refused for mixing a word with GTEST_FILTER, which shows that the ASCII settings got past
    // the code page check. Without the word, the same variables are accepted below.
    const gl::GateResult plain =
        gl::check_command_line({"golden_live", "--gtest_shuffle", "list"}, lookup(ascii), full_names(), cp1252);
    EXPECT_EQ(plain.error, "bare words cannot be combined with GTEST_FILTER=live.*list*");
    EXPECT_EQ(gl::check_command_line({"golden_live", "--gtest_shuffle"}, lookup(ascii), full_names(), cp1252).error, "");
}

// What the gate takes in UTF-8 GoogleTest reads the same way: "-*Ж*" keeps
// every case, a report path with "é" is judged where it will land.
TEST(Gate, InUtf8NonAsciiSettingsAreJudgedAsGiven) {
    // Runs under the UTF-8 code page and under a default `NarrowText`, which stands for hosts
    // without code pages; both must give the same answers.
    const Fixture fx;
    const std::string report = fx.path("r\xC3\xA9sum\xC3\xA9.xml");
    for (const gl::NarrowText& narrow : {gl::NarrowText{platform::kUtf8CodePage, {}}, gl::NarrowText{}}) {
        EXPECT_EQ(gl::check_command_line({"golden_live"}, lookup({{"GTEST_FILTER", "-*\xD0\x96*"}}), full_names(), narrow)
                      .error,
                  "");
        EXPECT_EQ(gl::check_command_line({"golden_live", "--gtest_output=xml:" + report}, lookup({}), full_names(), narrow)
                      .error,
                  "");
        // No case name holds "Ж", so as a positive pattern it selects nothing. The reason shows
        // the letter as typed, not as escaped bytes.
        EXPECT_NE(gl::check_command_line({"golden_live", "--gtest_filter=*\xD0\x96*"}, lookup({}), full_names(), narrow)
                      .error.find("no case matches --gtest_filter=*\xD0\x96*"),
                  std::string::npos);
    }
}

// GoogleTest parses numbers with strtol and calls LONG_MAX and LONG_MIN an
// overflow; where long is 32 bits (Windows) that takes both ends of the
// 32-bit range away, and GTEST_TOTAL_SHARDS=2147483647 ends the run in exit
// 1. The gate holds each text against the GoogleTest actually linked.
TEST(Gate, NumbersFollowTheParseOfTheLinkedGoogleTest) {
    // Values on and next to both ends of 32 and 64 bits, plus 4294967296, which is 2^32 and would
    // turn into 0 if merely cut to 32 bits. The rest test the form: trailing letters, a hex
    // prefix, a leading blank, a plus sign and leading zeros.
    const std::vector<std::string> texts = {"1",           "-1",          "2147483646", "2147483647", "2147483648",
                                            "-2147483647", "-2147483648", "-2147483649", "9223372036854775807",
                                            "-9223372036854775808",       "4294967296", "12x",        "0x10",
                                            " 7",          "+7",          "007"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::int32_t parsed = 0;
        // GoogleTest's own parser gives the expected answer, so no row has to state one and the
        // test holds for either width of long. Only success matters here; the parsed value isn't
        // used.
        const bool googletest_takes = testing::internal::ParseInt32(testing::Message() << "the row", text.c_str(), &parsed);
        // Variables and flags are refused in different words, so both are looked for. Other
        // refusals don't count: a total of -1 with index 0 is a valid number and still a wrong
        // pair.
        const auto refused_as_number = [](const std::string& error) {
            return error.find("must be a 32-bit integer") != std::string::npos ||
                   error.find("a 32-bit integer is needed") != std::string::npos;
        };
        const gl::GateResult shards = gate({}, {{"GTEST_TOTAL_SHARDS", text}, {"GTEST_SHARD_INDEX", "0"}});
        EXPECT_EQ(refused_as_number(shards.error), !googletest_takes) << shards.error;
        // The total is a number that GoogleTest takes even where long has 32 bits, so only the
        // index can be refused as a number.
        const gl::GateResult index = gate({}, {{"GTEST_TOTAL_SHARDS", "2147483646"}, {"GTEST_SHARD_INDEX", text}});
        EXPECT_EQ(refused_as_number(index.error), !googletest_takes) << index.error;
        const gl::GateResult repeat = gate({}, {{"GTEST_REPEAT", text}});
        EXPECT_EQ(refused_as_number(repeat.error), !googletest_takes) << repeat.error;
        // The same texts once as a flag value, which has its own wording and has to follow the
        // same parse.
        const gl::GateResult seed = gate({"--gtest_random_seed=" + text});
        EXPECT_EQ(refused_as_number(seed.error), !googletest_takes) << seed.error;
    }
    // The refusal of a number says what GoogleTest takes here: each bound is
    // the last number the linked GoogleTest takes at that end.
    const auto takes = [](const char* text) {
        std::int32_t parsed = 0;
        return testing::internal::ParseInt32(testing::Message() << "the bound", text, &parsed);
    };
    // Where long has 64 bits the range is -2147483648 to 2147483647; where it has 32 it loses one
    // at either end and becomes -2147483647 to 2147483646.
    const std::string lowest = takes("-2147483648") ? "-2147483648" : "-2147483647";
    const std::string highest = takes("2147483647") ? "2147483647" : "2147483646";
    // Confirms the fallbacks too: they were chosen because the outer value failed, not because
    // they were tried.
    ASSERT_TRUE(takes(lowest.c_str()) && takes(highest.c_str()));
    const std::string range = " (GoogleTest here takes " + lowest + " to " + highest + ")";
    // One above the largest 32-bit number, so it is refused for either width of long. It is a
    // number, only too large, and so the reason adds the range.
    EXPECT_EQ(gate({}, {{"GTEST_TOTAL_SHARDS", "2147483648"}, {"GTEST_SHARD_INDEX", "0"}}).error,
              "GTEST_TOTAL_SHARDS must be a 32-bit integer, got '2147483648'" + range);
    EXPECT_EQ(gate({}, {{"GTEST_TOTAL_SHARDS", "4"}, {"GTEST_SHARD_INDEX", "-2147483649"}}).error,
              "GTEST_SHARD_INDEX must be a 32-bit integer, got '-2147483649'" + range);
    EXPECT_EQ(gate({}, {{"GTEST_REPEAT", "99999999999"}}).error,
              "GTEST_REPEAT must be a 32-bit integer, got '99999999999'" + range);
    EXPECT_EQ(gate({"--gtest_repeat=-99999999999"}).error,
              "bad value for a GoogleTest flag (a 32-bit integer is needed): --gtest_repeat=-99999999999" + range);
    // Text that is no number gets no range.
    EXPECT_EQ(gate({}, {{"GTEST_REPEAT", "12x"}}).error, "GTEST_REPEAT must be a 32-bit integer, got '12x'");
}

// Each word must select a case: a misspelt one beside a good one would run
// fewer cases than asked for, and pass.
TEST(Gate, EveryWordMustSelectACaseAndTheRefusalNamesTheNearest) {
    // Five cases are equally near; the reason names three and counts the rest, which keeps it
    // short. With only two near, as for "fork", both are named and nothing is counted.
    const std::string pick_spec_nearest =
        "live.pick_spec_all_online_agents_emits_all_live, live.pick_spec_one_offline_agent_emits_auto, "
        "live.pick_spec_resolve_invalid_id_returns_error and 2 more";
    const std::string fork_nearest = "live.fork_invalid_src_id_rejected, live.fork_no_context_exits_1";
    struct Row {
        std::vector<std::string> words;
        std::string error;  // whole
    };
    // The first two rows swap their words to show that order doesn't matter. "LIST_EMPTY" isn't
    // matched, as filters heed case, yet the nearest name is found regardless of case. With
    // several bad words each gets its own list, joined by "; nor", and the good one between them
    // isn't mentioned.
    const Row rows[] = {
        {{"list_empty", "pick_specc"}, "no case matches 'pick_specc' (nearest: " + pick_spec_nearest + ")"},
        {{"pick_specc", "list_empty"}, "no case matches 'pick_specc' (nearest: " + pick_spec_nearest + ")"},
        {{"pick_sepc"}, "no case matches 'pick_sepc' (nearest: " + pick_spec_nearest + ")"},
        {{"fork", "LIST_EMPTY"}, "no case matches 'LIST_EMPTY' (nearest: live.golden_list_empty)"},
        {{"golden_list_emtpy", "fork"}, "no case matches 'golden_list_emtpy' (nearest: live.golden_list_empty)"},
        {{"frok", "list", "pick_specc"},
         "no case matches 'frok' (nearest: " + fork_nearest + "); nor 'pick_specc' (nearest: " + pick_spec_nearest +
             ")"},
        {{"list", "list\nempty"}, "no case matches 'list\\nempty' (nearest: live.golden_list_empty)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.words));
        const gl::GateResult result = gate(row.words);
        EXPECT_EQ(result.error, row.error);
        EXPECT_FALSE(result.show_usage);
    }
    // Every word selecting something runs all they select together.
    EXPECT_EQ(gate({"list_empty", "pick_spec"}).error, "");
    // A word as long as a whole command line still gets its answer at once.
    EXPECT_NE(gate({"fork", std::string(100000, 'x')}).error.find("no case matches 'xxx"), std::string::npos);
}

// Closeness is to the best fitting part of a name, not the whole: the two "fork" names differ in
// length and still tie for "frok", which whole-name distances would not give.
TEST(HarnessArgs, TheNearestNamesAreThoseFewestEditsAway) {
    struct Row {
        const char* word;
        std::vector<std::string> nearest;
    };
    // "list_empti" is one replaced letter away from "list_empty", and "unknwn_cmd" one missing
    // letter from "unknown_cmd". "Pulse_Wiat" also has capitals, which must not count as edits.
    // Ties are all returned, and the comparison covers their order.
    const Row rows[] = {
        {"golden_list_empty", {"live.golden_list_empty"}},
        {"list_empti", {"live.golden_list_empty"}},
        {"psyche_downlaod", {"live.golden_psyche_download_exists", "live.golden_psyche_download_none"}},
        {"frok", {"live.fork_invalid_src_id_rejected", "live.fork_no_context_exits_1"}},
        {"Pulse_Wiat", {"live.golden_pulse_wait_too_short"}},
        {"unknwn_cmd", {"live.golden_unknown_cmd"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(gl::nearest_case_names(row.word, full_names()), row.nearest);
    }
    // With no names to compare there is no smallest distance, and the result must be empty.
    EXPECT_EQ(gl::nearest_case_names("x", {}), std::vector<std::string>{});
}

// The filter and the lone shard index would each refuse a normal run, but help runs no case, so
// they don't matter. Settings on which GoogleTest aborts even with help, such as a result stream,
// are still refused, as rows further up show.
TEST(Gate, HelpIsJudgedOnTheCommandLineAlone) {
    for (const char* spelling : {"--help", "-h", "-?", "--gtest_help"}) {
        SCOPED_TRACE(spelling);
        const gl::GateResult result = gate({spelling}, {{"GTEST_FILTER", "zzz"}, {"GTEST_SHARD_INDEX", "4"}});
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.help);
        // Whichever spelling was typed, GoogleTest gets "--help" and nothing else.
        EXPECT_EQ(result.gtest_args, (std::vector<std::string>{"golden_live", "--help"}));
    }
    EXPECT_NE(gate({"--help", "--gtest_bogus"}).error, "") << "a typo is refused even beside --help";
}

// Works entry by entry: repeats stay repeated, and the program name and words pass through in
// place, so positions in the list don't shift.
TEST(HarnessArgs, ShortHelpSpellingsBecomeHelp) {
    const auto args = gl::normalise_help_args({"golden_live", "-h", "-?", "word"});
    EXPECT_EQ(args, (std::vector<std::string>{"golden_live", "--help", "--help", "word"}));
}

}  // namespace
