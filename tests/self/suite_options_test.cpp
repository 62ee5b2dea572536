/*
 * Checks how the suite's options are read from named variables and what its help text says,
 * working from made-up environments. Each options test fills a map, passes it through read() and
 * judges the error text and the options that come back; accepted input must leave the error empty.
 * The help tests search the text of gl::suite_help for phrases, some of them only within one
 * section. The refusal and the help are both checked against gl::kCiMarkers, so a marker added to
 * that list is covered here without an edit. The tests share no mutable state and can run in any
 * order.
 */
#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "suite_options.hpp"

namespace gl = golden_live;

namespace {

using Env = std::map<std::string, std::string>;

gl::SuiteOptionsOrError read(const Env& env) {
    // The lookup answers from its own copy of the map, so it stays valid however long it is kept,
    // and a variable set for the test program itself does not come through it.
    return gl::read_suite_options([env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        // A missing name is nullopt, while a name mapped to "" gives an optional that holds an
        // empty string. The tables below use both, since unset and empty reach the parser
        // differently.
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

TEST(SuiteOptions, ReadsTheSwitchesAndTheTimeLimit) {
    struct Case {
        Env env;
        bool bless;
        bool keep;
        std::optional<long> seconds;
    };
    // Each row gives the variables, then the expected bless, keep and limit in seconds, with
    // nullopt for no limit. The row with a default of 'junk' and a timeout of 5 expects 5 and no
    // error: a bad default does no harm once GOLDEN_LIVE_TIMEOUT is set.
    const Case cases[] = {
        {{}, false, false, std::nullopt},
        {{{"GOLDEN_LIVE_BLESS", "1"}}, true, false, std::nullopt},
        {{{"GOLDEN_LIVE_BLESS", "0"}, {"GOLDEN_LIVE_KEEP", "1"}}, false, true, std::nullopt},
        {{{"GOLDEN_LIVE_BLESS", ""}, {"GOLDEN_LIVE_KEEP", ""}, {"GOLDEN_LIVE_TIMEOUT", ""}}, false, false, std::nullopt},
        {{{"GOLDEN_LIVE_TIMEOUT", "30"}}, false, false, 30},
        {{{"GOLDEN_LIVE_TIMEOUT", "007"}}, false, false, 7},
        // The longest limit taken, and leading zeros beyond nine digits.
        {{{"GOLDEN_LIVE_TIMEOUT", "999999999"}}, false, false, 999999999},
        {{{"GOLDEN_LIVE_TIMEOUT", "0000000001"}}, false, false, 1},
        // The default CTest gives applies only where the maintainer set none.
        {{{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "100"}}, false, false, 100},
        {{{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "100"}, {"GOLDEN_LIVE_TIMEOUT", ""}}, false, false, 100},
        {{{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "100"}, {"GOLDEN_LIVE_TIMEOUT", "500"}}, false, false, 500},
        {{{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "junk"}, {"GOLDEN_LIVE_TIMEOUT", "5"}}, false, false, 5},
        {{{"GOLDEN_LIVE_DEFAULT_TIMEOUT", ""}}, false, false, std::nullopt},
        // CI values that do not mean "on CI" leave bless alone.
        {{{"GOLDEN_LIVE_BLESS", "1"}, {"CI", ""}}, true, false, std::nullopt},
        {{{"GOLDEN_LIVE_BLESS", "1"}, {"CI", "0"}}, true, false, std::nullopt},
        {{{"GOLDEN_LIVE_BLESS", "1"}, {"CI", "false"}}, true, false, std::nullopt},
        {{{"GOLDEN_LIVE_BLESS", "1"}, {"CI", "FALSE"}}, true, false, std::nullopt},
        {{{"GOLDEN_LIVE_KEEP", "1"}, {"CI", "true"}}, false, true, std::nullopt},
        {{{"GOLDEN_LIVE_BLESS", "0"}, {"CI", "true"}}, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        const auto result = read(c.env);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.options.bless, c.bless);
        EXPECT_EQ(result.options.keep, c.keep);
        // Whether there is a limit is compared on its own, so a limit that is missing or
        // unexpected fails here, and the guard below keeps an empty optional from being
        // dereferenced.
        EXPECT_EQ(result.options.time_limit.has_value(), c.seconds.has_value());
        if (c.seconds && result.options.time_limit) {
            // count() is the bare number, so this also pins the unit: 30 must come back as 30, not
            // as 30000 milliseconds.
            EXPECT_EQ(result.options.time_limit->count(), *c.seconds);
        }
    }
}

TEST(SuiteOptions, RefusesValuesThatWouldBeSilentlyIgnoredAndBlessUnderCi) {
    struct Case {
        Env env;
        const char* phrase;
    };
    // Each phrase is only a part of the message. 1000000000 is one above the longest limit taken.
    // The row with a default of '0' and an empty GOLDEN_LIVE_TIMEOUT shows that an empty value
    // falls through to the default, which is then checked itself.
    const Case cases[] = {
        {{{"GOLDEN_LIVE_BLESS", "yes"}}, "GOLDEN_LIVE_BLESS must be 1 (on) or 0 or empty (off), got 'yes'"},
        {{{"GOLDEN_LIVE_BLESS", "true"}}, "got 'true'"},
        {{{"GOLDEN_LIVE_BLESS", "1 "}}, "got '1 '"},
        {{{"GOLDEN_LIVE_BLESS", "01"}}, "got '01'"},
        {{{"GOLDEN_LIVE_KEEP", "2"}}, "GOLDEN_LIVE_KEEP must be"},
        {{{"GOLDEN_LIVE_TIMEOUT", "2s"}}, "GOLDEN_LIVE_TIMEOUT must be a whole number of seconds above 0, got '2s'"},
        {{{"GOLDEN_LIVE_TIMEOUT", "0"}}, "got '0'"},
        {{{"GOLDEN_LIVE_TIMEOUT", "-1"}}, "got '-1'"},
        {{{"GOLDEN_LIVE_TIMEOUT", "1.5"}}, "got '1.5'"},
        {{{"GOLDEN_LIVE_TIMEOUT", "9999999999"}}, "got '9999999999'"},
        {{{"GOLDEN_LIVE_TIMEOUT", "1000000000"}},
         "GOLDEN_LIVE_TIMEOUT must be a whole number of seconds from 1 to 999999999, got '1000000000'"},
        {{{"GOLDEN_LIVE_TIMEOUT", "99999999999999999999999"}}, "from 1 to 999999999, got '99999999999999999999999'"},
        {{{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "2s"}}, "GOLDEN_LIVE_DEFAULT_TIMEOUT must be a whole number of seconds above 0, got '2s'"},
        {{{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "0"}, {"GOLDEN_LIVE_TIMEOUT", ""}}, "GOLDEN_LIVE_DEFAULT_TIMEOUT must be"},
        {{{"GOLDEN_LIVE_TIMEOUT", "1\n2"}}, "got '1\\n2'"},
        {{{"GOLDEN_LIVE_BLESS", "1"}, {"CI", "true"}}, "GOLDEN_LIVE_BLESS=1 is refused while CI=true"},
        {{{"GOLDEN_LIVE_BLESS", "1"}, {"CI", "1"}}, "CI=1"},
        {{{"GOLDEN_LIVE_BLESS", "1"}, {"CI", "yes"}}, "CI=yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        const auto result = read(c.env);
        EXPECT_NE(result.error.find(c.phrase), std::string::npos) << result.error;
        // The message must stay on one line even when the value does not; the row with "1\n2"
        // expects the newline as a backslash and an n.
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
}

// Several CI services set no CI, only a variable of their own; a blessing
// job there would turn every regression green just the same.
TEST(SuiteOptions, BlessIsRefusedUnderEveryCiServicesMarker) {
    for (const std::string_view marker : gl::kCiMarkers) {
        const std::string name(marker);
        SCOPED_TRACE(name);
        // The whole message is compared, so a change to its wording must be made here too. The
        // value is shown as it was set, with its capital T.
        EXPECT_EQ(read({{"GOLDEN_LIVE_BLESS", "1"}, {name, "True"}}).error,
                  "GOLDEN_LIVE_BLESS=1 is refused while " + name +
                      "=True: a blessing CI job would turn every regression green; bless on your machine");
        // Values that say "not CI" leave bless alone, and keep is never refused.
        for (const char* off : {"", "0", "false", "False"}) {
            const auto result = read({{"GOLDEN_LIVE_BLESS", "1"}, {name, off}});
            EXPECT_EQ(result.error, "") << off;
            EXPECT_TRUE(result.options.bless) << off;
        }
        EXPECT_EQ(read({{"GOLDEN_LIVE_KEEP", "1"}, {name, "1"}}).error, "");
    }
    // The markers the common is-CI checks read are all there.
    for (const char* name : {"CI", "TF_BUILD", "GITHUB_ACTIONS", "GITLAB_CI", "BUILDKITE", "CIRCLECI", "TRAVIS",
                             "TEAMCITY_VERSION", "JENKINS_URL", "CODEBUILD_BUILD_ID", "bamboo_buildKey"}) {
        // The loop above covers only what the list holds, so it would still pass if a marker were
        // dropped from the list; these names are spelled out to catch that.
        EXPECT_NE(std::find(std::begin(gl::kCiMarkers), std::end(gl::kCiMarkers), name), std::end(gl::kCiMarkers))
            << name;
    }
    // Among several, the refusal names one that is set, escaped and cut.
    EXPECT_NE(read({{"GOLDEN_LIVE_BLESS", "1"}, {"CI", "false"}, {"JENKINS_URL", "http://ci/\n"}})
                  .error.find("refused while JENKINS_URL=http://ci/\\n: "),
              std::string::npos);
    // The fixed text around this value takes 130 characters, so a message that repeated all 300
    // would have 430 and break the limit of 400 below.
    const std::string long_url(300, 'u');
    const std::string error = read({{"GOLDEN_LIVE_BLESS", "1"}, {"TEAMCITY_VERSION", long_url}}).error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_LT(error.size(), 400u) << error;
}

TEST(SuiteOptions, TheLimitNamesTheVariableItCameFrom) {
    EXPECT_EQ(read({{"GOLDEN_LIVE_TIMEOUT", "5"}}).options.time_limit_source, "GOLDEN_LIVE_TIMEOUT");
    EXPECT_EQ(read({{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "5"}}).options.time_limit_source, "GOLDEN_LIVE_DEFAULT_TIMEOUT");
    // With both set, the source must be the variable whose value won, not merely one that was set.
    EXPECT_EQ(read({{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "5"}, {"GOLDEN_LIVE_TIMEOUT", "6"}}).options.time_limit_source,
              "GOLDEN_LIVE_TIMEOUT");
}

TEST(SuiteOptions, HelpNamesEveryVariableTheDefaultToolAndTheExitStatuses) {
    const std::string help = gl::suite_help("/built/yarv");
    // The exit statuses are searched for with the spaces around them, so the 0 inside a number
    // such as 101 does not count as status 0.
    for (const char* phrase : {"YARV_BINARY", "/built/yarv", "GOLDEN_LIVE_BLESS", "GOLDEN_LIVE_KEEP",
                               "GOLDEN_LIVE_TIMEOUT", "GOLDEN_LIVE_DEFAULT_TIMEOUT", "999999999", "WORD", "live.<case>", "  0 ", "  101 "}) {
        EXPECT_NE(help.find(phrase), std::string::npos) << phrase;
    }
    // Every stop status, each with its signal.
    const auto status_line = help.substr(help.find("\n  129"), help.find("\nA case is") - help.find("\n  129"));
    // Each status is 128 plus the signal's number: SIGHUP is 1 and gives 129, SIGTERM is 15 and
    // gives 143. Only the text from the 129 line up to "A case is" is searched, so a mention
    // elsewhere in the help does not count.
    for (const char* phrase : {"129", "130", "131", "143", "SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM"}) {
        EXPECT_NE(status_line.find(phrase), std::string::npos) << phrase << "\n" << help;
    }
    // The flags GoogleTest's own help lists but the suite refuses, said to be refused.
    const auto refused = help.find("Refused with one line and 101");
    // This has to stop the test on failure, because substr below would throw std::out_of_range
    // when given npos as its start.
    ASSERT_NE(refused, std::string::npos) << help;
    // The section is cut out by its opening words and the next heading, so a flag named elsewhere
    // in the help does not pass as refused. Rewording either in the help means changing it here.
    const std::string refused_part = help.substr(refused, help.find("Exit status:") - refused);
    for (const char* flag : {"--gtest_throw_on_failure", "--gtest_break_on_failure", "--gtest_catch_exceptions=0",
                             "--gtest_stream_result_to", "GTEST_* variables"}) {
        EXPECT_NE(refused_part.find(flag), std::string::npos) << flag << "\n" << help;
    }
    // Every CI marker under which bless is refused, whole, after the line that says so.
    const std::string markers = help.substr(help.find("to anything but empty, 0 or false:"));
    for (const std::string_view marker : gl::kCiMarkers) {
        // A space must come before the name and a comma or line end after it. Otherwise CI would
        // be found inside "GITLAB_CI," and pass without being listed.
        const bool whole = markers.find(" " + std::string(marker) + ",") != std::string::npos ||
                           markers.find(" " + std::string(marker) + "\n") != std::string::npos;
        EXPECT_TRUE(whole) << marker << "\n" << help;
    }
}

TEST(SuiteOptions, HelpLinesFitAConsole) {
    std::istringstream lines(gl::suite_help("/built/yarv"));
    // The length is in bytes, without the newline that getline drops, and is measured with this
    // short tool path.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

}  // namespace
