// The strict reader: the same document as the library's own parser, member
// order and repeated keys included, at a cost that stays linear.
#include "yarv/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

// Members in file order; a repeated key keeps its first place and its last value.
struct OrderCase {
    std::string text;
    std::string compact;
};

TEST(StrictJson, KeepsMemberOrderAndTheLastOfARepeatedKey) {
    std::string wide_in = "{";
    std::string wide_out = "{";
    // Past the size at which objects are merged through a hash table.
    for (int i = 0; i < 40; ++i) {
        wide_in += "\"k" + std::to_string(39 - i) + "\":" + std::to_string(i) + ",";
        wide_out += "\"k" + std::to_string(39 - i) + "\":" + std::to_string(i == 0 ? 99 : i == 7 ? 98 : i) + ",";
    }
    wide_in += R"("k32":98,"k39":99})";
    wide_out.back() = '}';
    const std::vector<OrderCase> cases = {
        {R"({"z":1,"a":2,"m":3})", R"({"z":1,"a":2,"m":3})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
        {R"({"b":0,"a":{"x":1,"y":2},"a":{"y":3}})", R"({"b":0,"a":{"y":3}})"},
        {R"({"a":[1,{"q":1,"q":2}],"a":[{"r":1,"r":2}]})", R"({"a":[{"r":2}]})"},
        {R"( [ {"b":1,"a":2} , {"a":1,"b":2} ] )", R"([{"b":1,"a":2},{"a":1,"b":2}])"},
        {R"({"":1,"":2,"x":null})", R"({"":2,"x":null})"},
        {R"({"\u0061":1,"a":2})", R"({"a":2})"},
        {wide_in, wide_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const ordered_json ours = yarv::parse_json_strictly(c.text);
        ASSERT_FALSE(ours.is_discarded());
        EXPECT_EQ(yarv::compact_json(ours), c.compact);
        // The library's own builder, which costs n^2 on one wide object, reads the same.
        EXPECT_EQ(yarv::compact_json(ordered_json::parse(c.text)), c.compact);
    }
}

TEST(StrictJson, RefusesWhatIsNotExactlyOneValue) {
    const std::vector<std::string> texts = {
        "", " ", "{", "{}{}", "{} x", "[1,]", "{\"a\":1,}", "{\"a\"}", "1e999", "-1e999", "[1e400]",
        "\"unterminated", "{\"a\":1}\n{\"b\":2}", "nul", "[\"\\ud800\"]",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(yarv::parse_json_strictly(text).is_discarded());
    }
    EXPECT_EQ(yarv::compact_json(yarv::parse_json_strictly("\n\t {\"a\":[true,false,null,1.5,18446744073709551615]} \r\n")),
              R"({"a":[true,false,null,1.5,18446744073709551615]})");
}

TEST(StrictJson, CountsValuesAndMembersBeforeParsing) {
    // The array and its three items.
    EXPECT_EQ(yarv::json_text_problem("[0,0,0]", 4), std::nullopt);
    EXPECT_EQ(yarv::json_text_problem("[0,0,0]", 3), "it holds more than 3 values");
    EXPECT_EQ(yarv::json_text_problem(R"({"a":{"b":1}})", 3), std::nullopt);
    EXPECT_EQ(yarv::json_text_problem(R"({"a":{"b":1,"c":2}})", 3), "it holds more than 3 values");
    // Commas and brackets inside strings are text, not values.
    EXPECT_EQ(yarv::json_text_problem(R"(["a,b,[c{d","e\",f"])", 3), std::nullopt);
    EXPECT_EQ(yarv::json_text_problem(R"(["a,b,[c{d","e\",f"])", 2), "it holds more than 2 values");
}

// One object of many members, and one key repeated as often: the case that
// made the reader quadratic. Timing is the benchmark's; this pins the result.
TEST(StrictJson, AWideObjectIsReadWhole) {
    constexpr int members = 100000;
    std::string distinct = R"({"version":2,"ids":[],"x":{)";
    std::string same = distinct;
    for (int i = 0; i < members; ++i) {
        distinct += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        same += i ? ",\"k\":" : "\"k\":";
        same += std::to_string(i);
    }
    distinct += "}}";
    same += "}}";
    const ordered_json wide = yarv::parse_json_strictly(distinct);
    ASSERT_TRUE(wide.is_object());
    const auto& x = wide.at("x");
    ASSERT_EQ(x.size(), static_cast<std::size_t>(members));
    EXPECT_EQ(x.begin().key(), "k0");
    EXPECT_EQ((--x.end()).key(), "k" + std::to_string(members - 1));
    EXPECT_EQ(x.at("k12345"), 12345);
    const ordered_json merged = yarv::parse_json_strictly(same);
    ASSERT_TRUE(merged.is_object());
    EXPECT_EQ(yarv::compact_json(merged.at("x")), "{\"k\":" + std::to_string(members - 1) + "}");
}

}  // namespace
