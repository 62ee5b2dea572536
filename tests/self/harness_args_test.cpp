#include <gtest/gtest.h>

#include "harness_args.hpp"

namespace gl = golden_live;

namespace {

TEST(HarnessArgs, BareWordsFilterAndOptionsAreRefused) {
    struct Case {
        std::vector<std::string> leftovers;
        std::vector<std::string> words;
        bool refused;
    };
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
        SCOPED_TRACE(c.leftovers.empty() ? std::string("(none)") : c.leftovers.front());
        const auto result = gl::classify_leftover_args(c.leftovers);
        EXPECT_EQ(!result.error.empty(), c.refused) << result.error;
        if (!c.refused) {
            EXPECT_EQ(result.words, c.words);
        }
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
}

TEST(HarnessArgs, WordsBecomeSubstringPatterns) {
    EXPECT_EQ(gl::filter_for_words("live", {"pick_spec"}), "live.*pick_spec*");
    EXPECT_EQ(gl::filter_for_words("live", {"fork", "list"}), "live.*fork*:live.*list*");
}

TEST(HarnessArgs, ShortHelpSpellingsBecomeHelp) {
    const auto args = gl::normalise_help_args({"golden_live", "-h", "-?", "word"});
    EXPECT_EQ(args, (std::vector<std::string>{"golden_live", "--help", "--help", "word"}));
}

}  // namespace
