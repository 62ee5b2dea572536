/*
 * Tests how a golden_live command line is judged before GoogleTest receives it. The first tests
 * take the steps alone: sorting leftover arguments into words and refusals, turning words into a
 * filter, and matching a filter against a case name. The Gate tests then judge whole command lines
 * through one helper, which pairs the arguments with a map standing in for the environment and
 * with the names of the registered cases. A refusal shows as a non-empty error in the result;
 * otherwise the result carries the arguments left for GoogleTest and any filter made from bare
 * words.
 */
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/temp_dir.hpp>

#include "golden_live.hpp"
#include "harness_args.hpp"

namespace gl = golden_live;

namespace {

TEST(HarnessArgs, BareWordsFilterAndOptionsAreRefused) {
    struct Case {
        std::vector<std::string> leftovers;
        // Compared only when the row is accepted, so refused rows leave it empty.
        std::vector<std::string> words;
        bool refused;
    };
    // Being accepted does not imply giving a word: "--help" passes and adds none. An empty
    // argument is refused, since as a pattern it would become "**" and match every case.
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
        {{"a:b"}, {}, true},
    };
    for (const auto& c : cases) {
        // The first row has no leftovers, and front() on an empty vector is undefined, hence the
        // placeholder.
        SCOPED_TRACE(c.leftovers.empty() ? std::string("(none)") : c.leftovers.front());
        const auto result = gl::classify_leftover_args(c.leftovers);
        EXPECT_EQ(!result.error.empty(), c.refused) << result.error;
        if (!c.refused) {
            EXPECT_EQ(result.words, c.words);
        }
        // Checked on every row: the reason has to stay on one line, and an accepted row's empty
        // error meets that as well.
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
}

// Each word is wrapped in '*' and the results are joined with ':', which separates alternatives,
// so a case needs to contain only one of the words. That is why the classifier refuses ':' and '-'
// inside a word: either would change the structure of the joined filter.
TEST(HarnessArgs, WordsBecomeSubstringPatternsOfTheFullName) {
    EXPECT_EQ(gl::filter_for_words({"pick_spec"}), "*pick_spec*");
    EXPECT_EQ(gl::filter_for_words({"fork", "list"}), "*fork*:*list*");
}

TEST(HarnessArgs, FilterFollowsGoogleTestsSemantics) {
    struct Case {
        const char* filter;
        const char* name;
        bool matches;
    };
    // The first '-' splits the filter, and everything after it excludes. In "*-*:x" the negative
    // patterns are "*" and "x", so "live.x" is dropped; in "live.*-" the negative part is empty
    // and drops nothing. A wholly empty filter selects nothing, unlike an empty positive part
    // before a '-'. For "*a*b*c*" the order counts: in "xaxcxb" no c follows the b. A '?' takes
    // exactly one character, so "live.golden_list_?" cannot cover "empty".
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

gl::EnvLookup lookup(const Env& env) {
    // The map is captured by value, so the returned lookup stays valid after the caller's map is
    // gone. A variable that is absent gives nullopt, which keeps it distinct from one set to an
    // empty string.
    return [env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// Builds "suite.case" names, the form that filters are matched against. They come from the real
// registry, so the rows below that expect a match rely on registered cases whose names contain
// words such as "list" or "pick_spec".
std::vector<std::string> full_names() {
    std::vector<std::string> names;
    for (const auto& c : gl::registry()) names.push_back(std::string(gl::kSuiteName) + "." + c.name);
    return names;
}

// Takes the arguments by value so that the program name can be put in front as argv[0], which the
// tables leave out.
gl::GateResult gate(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "golden_live");
    return gl::check_command_line(args, lookup(env), full_names());
}

struct Fixture {
    platform::TempDir dir = platform::TempDir::create("gate_test-");

    std::string file(const std::string& name, const std::string& text) const {
        const auto path = dir.path() / name;
        // Binary mode keeps the bytes as given, including NUL. The temporary stream closes at the
        // end of this statement, so the contents are written out before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
};

struct RefusedCase {
    std::vector<std::string> args;
    Env env;
    const char* phrase;  // in the one-line reason
    // True where the command line itself is malformed: an unknown option, a missing or unparsable
    // value, or words beside a filter. Names that match nothing, bad files and bad shard settings
    // give only the reason.
    bool usage;
};

TEST(Gate, RefusesWhatWouldRunNoCaseOrEndInGoogleTestsHelpAbortOrExit) {
    const Fixture fx;
    const std::string flags = fx.file("flags", "--gtest_filter=live.*list*\n\n--gtest_shuffle\n");
    const std::string bad_flags = fx.file("bad_flags", "--gtest_filter=live.*\nlist\n");
    const std::string nested = fx.file("nested", "--gtest_flagfile=" + flags + "\n");
    const std::string nomatch_flags = fx.file("nomatch_flags", "--gtest_filter=zzz\n");
    // A regular file used as if it were a directory: a report path below it cannot be created,
    // whatever permissions the test runs with.
    const std::string plain_file = fx.file("plain", "");
    // The explicit length of 18 (three raw bytes plus the 15 of "--gtest_shuffle") carries the
    // string past its NUL, where a plain literal would end after two bytes. The 5000 bytes that
    // follow make the line far longer than the size allowed for a reason below.
    const std::string binary = fx.file("binary", std::string("\x01\xff\0--gtest_shuffle", 18) + std::string(5000, 'x'));
    const RefusedCase cases[] = {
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
        {{"--gtest_output=json:" + plain_file + "/report.json"}, {}, "Not a directory", false},
        {{"--gtest_output=xml:" + plain_file + "/sub/"}, {}, "Not a directory", false},
        {{"--gtest_output=json:" + fx.dir.path().string()}, {}, "is a directory", false},
        {{}, {{"GTEST_OUTPUT", "json:" + plain_file + "/r.json"}}, "GTEST_OUTPUT=json:", false},
        {{}, {{"XML_OUTPUT_FILE", plain_file + "/r.xml"}}, "XML_OUTPUT_FILE=", false},
        {{}, {{"GTEST_SHARD_INDEX", "5"}, {"GTEST_TOTAL_SHARDS", "2"}}, "GTEST_SHARD_INDEX=5 must be", false},
        {{}, {{"GTEST_SHARD_INDEX", "-2"}, {"GTEST_TOTAL_SHARDS", "2"}}, "GTEST_SHARD_INDEX=-2", false},
        {{}, {{"GTEST_SHARD_INDEX", "0"}, {"GTEST_TOTAL_SHARDS", "0"}}, "below GTEST_TOTAL_SHARDS=0", false},
        {{}, {{"GTEST_SHARD_INDEX", "1"}}, "set together", false},
        {{}, {{"GTEST_TOTAL_SHARDS", "3"}}, "set together", false},
        {{}, {{"GTEST_TOTAL_SHARDS", "3x"}, {"GTEST_SHARD_INDEX", "0"}}, "GTEST_TOTAL_SHARDS must be", false},
        {{}, {{"GTEST_SHARD_STATUS_FILE", plain_file + "/status"}}, "GTEST_SHARD_STATUS_FILE", false},
    };
    for (const auto& c : cases) {
        // A row without arguments must set at least one variable, because its first name becomes
        // the label.
        SCOPED_TRACE(c.args.empty() ? c.env.begin()->first : c.args.back());
        const gl::GateResult result = gate(c.args, c.env);
        EXPECT_NE(result.error.find(c.phrase), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
        EXPECT_EQ(result.show_usage, c.usage) << result.error;
        EXPECT_LT(result.error.size(), 1000u);
    }
}

TEST(Gate, AcceptsWhatSelectsACaseAndHandsGoogleTestOnlyItsFlags) {
    const Fixture fx;
    const std::string flags = fx.file("flags", "--gtest_filter=live.*list*\n\n--gtest_shuffle\n");
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::vector<std::string> gtest_args;  // after argv[0]
        // nullopt when no bare word was given, so that GoogleTest's own filter settings stay in
        // force.
        std::optional<std::string> word_filter;
        bool list_only;
    };
    // Bare words never reach gtest_args; they come back as word_filter. GTEST_FILTER set to "*"
    // restricts nothing, so it may stand beside a word, while "live.*" is refused above. Shard
    // index 19 of 20 is the highest valid one, and GoogleTest takes -1 for both variables as no
    // sharding.
    const Case cases[] = {
        {{}, {}, {}, std::nullopt, false},
        {{"live.golden_list_empty"}, {}, {}, "*live.golden_list_empty*", false},
        {{"fork", "pick_sepc"}, {}, {}, "*fork*:*pick_sepc*", false},  // one word that matches is enough
        {{"pick_spec", "--gtest_shuffle"}, {}, {"--gtest_shuffle"}, "*pick_spec*", false},
        {{"list"}, {{"GTEST_FILTER", "*"}}, {}, "*list*", false},
        {{"--gtest_filter=-*list*"}, {}, {"--gtest_filter=-*list*"}, std::nullopt, false},
        {{"--gtest_list_tests"}, {}, {"--gtest_list_tests"}, std::nullopt, true},
        {{"--gtest_list_tests=0"}, {}, {"--gtest_list_tests=0"}, std::nullopt, false},
        // Listing runs nothing, so a repeat count does not matter to it.
        {{"--gtest_list_tests", "--gtest_repeat=0"}, {}, {"--gtest_list_tests", "--gtest_repeat=0"}, std::nullopt, true},
        {{"--gtest_repeat=-1"}, {}, {"--gtest_repeat=-1"}, std::nullopt, false},
        {{"--gtest_flagfile=" + flags}, {}, {"--gtest_flagfile=" + flags}, std::nullopt, false},
        {{"--gtest_output=json:" + fx.dir.path().string() + "/new/sub/r.json"}, {},
         {"--gtest_output=json:" + fx.dir.path().string() + "/new/sub/r.json"}, std::nullopt, false},
        {{"--gtest_output=xml:" + fx.dir.path().string() + "/new/"}, {},
         {"--gtest_output=xml:" + fx.dir.path().string() + "/new/"}, std::nullopt, false},
        {{"--gtest_output="}, {}, {"--gtest_output="}, std::nullopt, false},
        // More shards than cases leave some shards empty: no typo, so no refusal.
        {{}, {{"GTEST_TOTAL_SHARDS", "20"}, {"GTEST_SHARD_INDEX", "19"}}, {}, std::nullopt, false},
        {{}, {{"GTEST_TOTAL_SHARDS", "-1"}, {"GTEST_SHARD_INDEX", "-1"}}, {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(no arguments)") : c.args.front());
        const gl::GateResult result = gate(c.args, c.env);
        EXPECT_EQ(result.error, "");
        std::vector<std::string> expected_args{"golden_live"};
        expected_args.insert(expected_args.end(), c.gtest_args.begin(), c.gtest_args.end());
        EXPECT_EQ(result.gtest_args, expected_args);
        EXPECT_EQ(result.word_filter, c.word_filter);
        EXPECT_EQ(result.list_only, c.list_only);
        EXPECT_FALSE(result.help);
    }
    EXPECT_FALSE(std::filesystem::exists(fx.dir.path() / "new")) << "probing makes no directory";
    // Counts the direct entries of the directory, so a probe file left behind by the report path
    // checks would make it two. Writing another fixture file in this test means raising the
    // number.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fx.dir.path()), std::filesystem::directory_iterator()), 1) << "only the flag file";
}

TEST(Gate, HelpIsJudgedOnTheCommandLineAlone) {
    for (const char* spelling : {"--help", "-h", "-?", "--gtest_help"}) {
        SCOPED_TRACE(spelling);
        // Both variables would be refused without a help option: the filter matches no case, and
        // the shard index lacks its total.
        const gl::GateResult result = gate({spelling}, {{"GTEST_FILTER", "zzz"}, {"GTEST_SHARD_INDEX", "4"}});
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.help);
        EXPECT_EQ(result.gtest_args, (std::vector<std::string>{"golden_live", "--help"}));
    }
    EXPECT_NE(gate({"--help", "--gtest_bogus"}).error, "") << "a typo is refused even beside --help";
}

// Each spelling is replaced where it stands and repeats are kept, so the argument count and the
// position of other words do not change.
TEST(HarnessArgs, ShortHelpSpellingsBecomeHelp) {
    const auto args = gl::normalise_help_args({"golden_live", "-h", "-?", "word"});
    EXPECT_EQ(args, (std::vector<std::string>{"golden_live", "--help", "--help", "word"}));
}

}  // namespace
