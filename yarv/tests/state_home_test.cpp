/*
 * Checks how yarv::locate_state_home picks the state folder from two optional values, passed in as
 * arguments so that the real environment plays no part.
 */
#include "yarv/state_home.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// With neither value usable there is no folder at all, rather than a fallback.
TEST(StateHome, PrefersQivHomeAndTreatsEmptyAsUnset) {
    struct Case {
        std::optional<std::string> qiv_home;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/q", "/h", "/q"},
        {"/q", std::nullopt, "/q"},
        {std::nullopt, "/h", "/h/.qiv"},
        {"", "/h", "/h/.qiv"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The marker keeps an unset value apart from an empty one in the trace.
        SCOPED_TRACE(c.qiv_home.value_or("<unset>") + " / " + c.home.value_or("<unset>"));
        const auto found = yarv::locate_state_home(c.qiv_home, c.home);
        // Ends the test on a mismatch, so that c.expected surely holds a value when it is
        // dereferenced below.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            // Generic form: the folder separator is the system's own.
            EXPECT_EQ(found->generic_string(), *c.expected);
        }
    }
}

}  // namespace
