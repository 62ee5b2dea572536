#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "suite_options.hpp"

namespace gl = golden_live;

namespace {

using Env = std::map<std::string, std::string>;

gl::SuiteOptionsOrError read(const Env& env) {
    return gl::read_suite_options([env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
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
        EXPECT_EQ(result.options.time_limit.has_value(), c.seconds.has_value());
        if (c.seconds && result.options.time_limit) {
            EXPECT_EQ(result.options.time_limit->count(), *c.seconds);
        }
    }
}

TEST(SuiteOptions, RefusesValuesThatWouldBeSilentlyIgnoredAndBlessUnderCi) {
    struct Case {
        Env env;
        const char* phrase;
    };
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
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
}

TEST(SuiteOptions, TheLimitNamesTheVariableItCameFrom) {
    EXPECT_EQ(read({{"GOLDEN_LIVE_TIMEOUT", "5"}}).options.time_limit_source, "GOLDEN_LIVE_TIMEOUT");
    EXPECT_EQ(read({{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "5"}}).options.time_limit_source, "GOLDEN_LIVE_DEFAULT_TIMEOUT");
    EXPECT_EQ(read({{"GOLDEN_LIVE_DEFAULT_TIMEOUT", "5"}, {"GOLDEN_LIVE_TIMEOUT", "6"}}).options.time_limit_source,
              "GOLDEN_LIVE_TIMEOUT");
}

TEST(SuiteOptions, HelpNamesEveryVariableTheDefaultToolAndTheExitStatuses) {
    const std::string help = gl::suite_help("/built/yarv");
    for (const char* phrase : {"YARV_BINARY", "/built/yarv", "GOLDEN_LIVE_BLESS", "GOLDEN_LIVE_KEEP",
                               "GOLDEN_LIVE_TIMEOUT", "GOLDEN_LIVE_DEFAULT_TIMEOUT", "999999999", "WORD", "live.<case>", "  0 ", "  101 "}) {
        EXPECT_NE(help.find(phrase), std::string::npos) << phrase;
    }
}

}  // namespace
