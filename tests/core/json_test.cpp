#include "core/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// `levels` arrays inside each other, `inner` in the innermost.
std::string arrays(std::size_t levels, const std::string& inner = "")
{
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// `levels` objects inside each other under the key "a", ending in 1.
std::string objects(std::size_t levels)
{
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += R"({"a":)";
    text += "1";
    return text + std::string(levels, '}');
}

const std::string TOO_DEEP = "the text nests deeper than 256 levels of arrays and objects";

} // namespace

TEST(JsonParse, OutsideTextNestsAtMostTheLimit)
{
    struct Case {
        std::string name;
        std::string text;
        std::string error; // empty: parsed
    };
    const Case cases[] = {
        { "scalar", "5", "" },
        { "arrays at the limit", arrays(256), "" },
        { "arrays one level more", arrays(257), TOO_DEEP },
        { "objects at the limit", objects(256), "" },
        { "objects one level more", objects(257), TOO_DEEP },
        { "mixed, one level more", "[" + objects(128) + "," + arrays(128, objects(129)) + "]", TOO_DEEP },
        { "siblings do not add up", "[" + arrays(200) + "," + arrays(200) + "," + objects(255) + "]", "" },
        // What an MCP body with a deep id looks like: refused where it goes too deep, the rest unread.
        { "a million levels, never closed", std::string(1000000, '['), TOO_DEEP },
        { "a million levels in a member", R"({"jsonrpc":"2.0","id":)" + arrays(1000000) + R"(,"method":"ping"})", TOO_DEEP },
        { "malformed", "[1,", "parse error at line 1, column 4: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal" },
        { "trailing text", "{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid "
            "literal; last read: '{} x'; expected end of input" },
        { "empty", "", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal" },
        // nlohmann's own parse would stop at the NUL and take the 4, unaware of what follows.
        { "a NUL byte after a value", std::string("4\0[[[", 5), "the text holds a NUL byte" },
        { "a NUL byte in a string", std::string("\"a\0\"", 4), "the text holds a NUL byte" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ordered = json::parse(c.text);
        const auto plain = json::parse<nlohmann::json>(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(ordered) << ordered.error();
            ASSERT_TRUE(plain) << plain.error();
            EXPECT_EQ(ordered->dump(), Json::parse(c.text).dump());
            EXPECT_EQ(plain->dump(), nlohmann::json::parse(c.text).dump());
        } else {
            ASSERT_FALSE(ordered);
            ASSERT_FALSE(plain);
            EXPECT_EQ(ordered.error(), c.error);
            EXPECT_EQ(plain.error(), c.error);
        }
    }
    EXPECT_TRUE(json::parse(arrays(10), nullptr, 10));
    EXPECT_EQ(json::parse(arrays(11), nullptr, 10).error(), "the text nests deeper than 10 levels of arrays and objects");
}

TEST(JsonParse, ACallbackSeesTheKeysAndMayDropValues)
{
    std::vector<std::string> keys;
    const auto parsed = json::parse(R"({"keep":1,"drop":{"x":[1]},"z":2})", [&](int depth, Json::parse_event_t event, Json& value) {
        if (event == Json::parse_event_t::key)
            keys.push_back(std::to_string(depth) + ":" + value.get<std::string>());
        return !(event == Json::parse_event_t::key && value == "drop");
    });
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->dump(), R"({"keep":1,"z":2})");
    EXPECT_EQ(keys, (std::vector<std::string> { "1:keep", "1:drop", "2:x", "1:z" }));

    // A callback does not lift the limit, and a whole value it drops is null.
    EXPECT_EQ(json::parse(arrays(257), [](int, Json::parse_event_t, Json&) { return true; }).error(), TOO_DEEP);
    const auto dropped = json::parse("[1]", [](int, Json::parse_event_t event, Json&) {
        return event != Json::parse_event_t::array_end;
    });
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->is_null());
}
