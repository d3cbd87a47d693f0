#include "agents/json_edit.h"

#include <gtest/gtest.h>

namespace {

using agents::MemberEdit;

const Json ENTRY = Json { { "url", "u" }, { "on", true } };

TEST(JsonEdit, OnlyTheNamedMembersChangeAndTheRestKeepsItsBytes)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<MemberEdit> edits;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "a new member after others, in their indentation",
            "{\n    \"big\": 123456789012345678901234567890,\n    \"servers\": {\n        \"other\": 1.10\n    }\n}\n",
            { { { "servers", "ours" }, ENTRY } },
            "{\n    \"big\": 123456789012345678901234567890,\n    \"servers\": {\n        \"other\": 1.10,\n"
            "        \"ours\": {\n            \"url\": \"u\",\n            \"on\": true\n        }\n    }\n}\n" },
        { "an existing member replaced in place, neighbours untouched",
            "{\"z\": 1e2, \"servers\": {\"ours\": {\"url\": \"old\", \"token\": \"secret\"}, \"next\": \"\\u00e9\\/\"}}",
            { { { "servers", "ours" }, ENTRY } },
            "{\"z\": 1e2, \"servers\": {\"ours\": {\"url\":\"u\",\"on\":true}, \"next\": \"\\u00e9\\/\"}}" },
        { "a missing container comes with the member",
            "{\n  \"theme\": \"dark\"\n}",
            { { { "servers", "ours" }, "x" } },
            "{\n  \"theme\": \"dark\",\n  \"servers\": {\n    \"ours\": \"x\"\n  }\n}" },
        { "an empty top level and an empty container",
            "{}\n",
            { { { "a" }, 1 }, { { "b" }, Json::object() }, { { "b", "c" }, "d" } },
            "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": \"d\"\n  }\n}\n" },
        { "a null container is replaced by an object",
            "{\n  \"servers\": null,\n  \"n\": -0.0\n}",
            { { { "servers", "ours" }, 7 } },
            "{\n  \"servers\": {\n    \"ours\": 7\n  },\n  \"n\": -0.0\n}" },
        { "tabs stay tabs",
            "{\n\t\"servers\": {\n\t\t\"other\": [1, 2]\n\t}\n}",
            { { { "servers", "ours" }, Json { { "k", 1 } } } },
            "{\n\t\"servers\": {\n\t\t\"other\": [1, 2],\n\t\t\"ours\": {\n\t\t\t\"k\": 1\n\t\t}\n\t}\n}" },
        { "a file with CRLF line ends gets CRLF on every new line",
            "{\r\n  \"theme\": \"dark\",\r\n  \"servers\": {\r\n    \"other\": 1\r\n  }\r\n}\r\n",
            { { { "servers", "ours" }, Json { { "k", 1 } } }, { { "new", "deep" }, "x" } },
            "{\r\n  \"theme\": \"dark\",\r\n  \"servers\": {\r\n    \"other\": 1,\r\n    \"ours\": {\r\n      \"k\": 1\r\n    }\r\n"
            "  },\r\n  \"new\": {\r\n    \"deep\": \"x\"\r\n  }\r\n}\r\n" },
        { "CRLF in an empty object and in a value replaced in place",
            "{\r\n  \"servers\": {},\r\n  \"ours\": {\r\n    \"old\": true\r\n  }\r\n}",
            { { { "servers", "a" }, 1 }, { { "ours" }, Json { { "k", Json::array({ 1 }) } } } },
            "{\r\n  \"servers\": {\r\n    \"a\": 1\r\n  },\r\n  \"ours\": {\r\n    \"k\": [\r\n      1\r\n    ]\r\n  }\r\n}" },
        { "a key written with escapes is the same key",
            "\xEF\xBB\xBF{ \"serv\\u0065rs\" : { \"ours\" : 0 } , \"s\": \"{\\\"servers\\\": ]\" }",
            { { { "servers", "ours" }, 1 } },
            "\xEF\xBB\xBF{ \"serv\\u0065rs\" : { \"ours\" : 1 } , \"s\": \"{\\\"servers\\\": ]\" }" },
        { "brackets and escaped quotes inside strings of the values passed over",
            R"({"a": {"s": "}]\"{"}, "servers": {"list": ["]", "{\"}"], "ours": 0}})",
            { { { "servers", "ours" }, 1 } },
            R"({"a": {"s": "}]\"{"}, "servers": {"list": ["]", "{\"}"], "ours": 1}})" },
        { "a key that only looks like ours inside a string or a deeper object is not",
            "{\"x\": {\"servers\": {}}, \"y\": \"servers\"}",
            { { { "servers", "ours" }, 1 } },
            "{\"x\": {\"servers\": {}}, \"y\": \"servers\",\"servers\":{\"ours\":1}}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto edited = agents::set_members(c.text, c.edits);
        ASSERT_TRUE(edited) << edited.error();
        EXPECT_EQ(*edited, c.expected);
    }
}

TEST(JsonEdit, APathThroughSomethingElseIsRefused)
{
    const std::vector<MemberEdit> edits = { { { "servers", "ours" }, 1 } };
    for (const char* text : { R"({"servers": []})", R"({"servers": "text"})", "[1]", "" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(agents::set_members(text, edits));
    }
}

} // namespace
