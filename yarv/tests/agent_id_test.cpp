/*
 * Checks which texts are accepted as agent ids, with one table of inputs run through the three
 * ways of asking: is_valid_agent_id, agent_id_problem and AgentId::parse. The three must agree on
 * every input. Ids become folder names, so the table is heavy on separators, dot names and control
 * characters.
 */
#include "yarv/agent_id.hpp"
#include "yarv/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AgentIdCase {
    // A std::string and not a char pointer, so that a case can hold a NUL byte, as
    // std::string("a\0b", 3) does.
    std::string text;
    bool valid;
};

TEST(AgentId, AcceptsOnlySafeNames) {
    const AgentIdCase cases[] = {
        {"doyle", true},
        {"a", true},
        {"Z9", true},
        {"repo-bug-handler", true},
        {"under_score", true},
        {"v1.2", true},
        {"a..b", true},
        {"trailing.", true},
        {"trailing-", true},
        {"_lead", true},
        {"0lead", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"-flag", false},
        {"--", false},
        {"a/b", false},
        {"../etc/passwd", false},
        {"/etc/passwd", false},
        {"/", false},
        {"a\\b", false},
        {"..\\x", false},
        {"a b", false},
        {" a", false},
        {"a ", false},
        {"tab\there", false},
        {"new\nline", false},
        {std::string("a\0b", 3), false},
        {std::string(1, '\0'), false},
        {"caf\xc3\xa9", false},
        {"\xff", false},
        {"a:b", false},
        {"a*", false},
        {"~", false},
        {"$HOME", false},
        {"a\"b", false},
    };
    for (const auto& c : cases) {
        // Names the input in a failure message; quoting keeps line breaks and control bytes
        // legible.
        SCOPED_TRACE(yarv::json_quote(c.text));
        EXPECT_EQ(yarv::is_valid_agent_id(c.text), c.valid);
        // load_roster dereferences the problem text whenever parse fails, so an invalid id without
        // one would break it.
        EXPECT_EQ(yarv::agent_id_problem(c.text).has_value(), !c.valid);
        const auto parsed = yarv::AgentId::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (parsed) {
            EXPECT_EQ(parsed->str(), c.text);
        }
    }
}

}  // namespace
