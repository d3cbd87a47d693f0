#include "shell/page_protocol.h"

#include "dispatch/dispatch.h"
#include "shell/headless.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

TEST(PageProtocol, ParsesCalls)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> command; // none: refused
        std::optional<Json> arguments;
    };
    const Case cases[] = {
        { "object args", R"({"command":"save_store","args":{"key":"k"}})", "save_store", Json { { "key", "k" } } },
        { "no args", R"({"command":"load_all_store"})", "load_all_store", Json::object() },
        { "null args", R"({"command":"load_all_store","args":null})", "load_all_store", Json::object() },
        { "args not an object", R"({"command":"save_store","args":[1]})", "save_store", std::nullopt },
        { "no command", R"({"args":{}})", std::nullopt, std::nullopt },
        { "command not text", R"({"command":5})", std::nullopt, std::nullopt },
        { "not JSON", "{", std::nullopt, std::nullopt },
        { "array", "[]", std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = shell::parse_page_call(c.text);
        ASSERT_EQ(call.has_value(), c.command.has_value());
        if (call) {
            EXPECT_EQ(call->command, *c.command);
            EXPECT_EQ(call->arguments, c.arguments);
        }
    }
}

TEST(PageProtocol, ReadsAcknowledgementsAndFramesBinaryChannelMessages)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::pair<std::uint64_t, std::size_t>> ack;
    };
    const Case cases[] = {
        { "ack", R"({"channelAck":3,"bytes":65536})", std::pair<std::uint64_t, std::size_t> { 3, 65536 } },
        { "negative bytes", R"({"channelAck":3,"bytes":-1})", std::nullopt },
        { "no bytes", R"({"channelAck":3})", std::nullopt },
        { "a call", R"({"command":"kill_pty","args":{}})", std::nullopt },
        { "not JSON", "{", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ack = shell::parse_channel_ack(Json::parse(c.text, nullptr, false));
        ASSERT_EQ(ack.has_value(), c.ack.has_value());
        if (ack) {
            EXPECT_EQ(ack->channel, c.ack->first);
            EXPECT_EQ(ack->bytes, c.ack->second);
        }
    }
    EXPECT_EQ(shell::channel_binary_message(0x01020304, std::string_view("\0\xff", 2)), std::string("\x04\x03\x02\x01\0\xff", 6));
    EXPECT_EQ(shell::channel_binary_message(0x100000000, "x"), std::nullopt);
}

TEST(PageProtocol, DeeplyNestedCallsAreRefusedBeforeAnyCopy)
{
    auto nested = [](std::size_t levels) {
        return R"({"command":"save_store","args":{"key":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    struct Case {
        std::size_t levels; // arrays inside the arguments object
        std::string error;  // empty: accepted
    };
    const std::string too_deep_for_commands
        = "invalid args for command `save_store`: recursion limit exceeded (more than 128 levels)";
    // Past every limit the text itself is malformed: the parse stops there.
    const std::string too_deep_for_the_parser
        = "the call is not valid JSON: the text nests deeper than 256 levels of arrays and objects";
    // The arguments object counts as one level of the dispatcher's 128, the message as one more
    // of the parser's 256.
    const Case cases[] = { { 127, "" }, { 128, too_deep_for_commands }, { 254, too_deep_for_commands },
        { 255, too_deep_for_the_parser }, { 1000000, too_deep_for_the_parser } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const auto call = shell::parse_page_call(nested(c.levels));
        ASSERT_EQ(call.has_value(), c.error.empty());
        if (!call) {
            EXPECT_EQ(call.error(), c.error);
        }
    }
    EXPECT_EQ(shell::parse_page_call("{").error(), "the call is not valid JSON: parse error at line 1, column 2: "
        "syntax error while parsing object key - unexpected end of input; expected string literal");
    EXPECT_EQ(shell::parse_page_call("[1]").error(), "the call is not a JSON object");
}

TEST(PageProtocol, ChannelReferences)
{
    EXPECT_EQ(shell::channel_reference_id(Json::parse(R"({"__brambleyardChannel":12})")), 12u);
    for (const char* text : { R"({"__brambleyardChannel":-1})", R"({"__brambleyardChannel":"1"})",
             R"({"__brambleyardChannel":1.5})", R"({"channel":1})", "1", "null" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shell::channel_reference_id(Json::parse(text)), std::nullopt);
    }
}

TEST(PageProtocol, MessagesAreAsciiAndKeepBytes)
{
    struct Case {
        const char* bytes;
        std::size_t size;
        const char* base64;
    };
    const Case cases[] = { { "", 0, "" }, { "f", 1, "Zg==" }, { "fo", 2, "Zm8=" }, { "foo", 3, "Zm9v" },
        { "\x00\xff\x80", 3, "AP+A" }, { "\r\n\x1b[0m", 6, "DQobWzBt" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base64);
        EXPECT_EQ(shell::base64_encode(std::string_view(c.bytes, c.size)), c.base64);
    }
    // Invalid UTF-8 and line separators must not break the script the text is put into.
    const std::string message = shell::event_message("e", Json("\xff ü \u2028"));
    EXPECT_EQ(message, R"({"type":"event","event":"e","payload":"\ufffd \u00fc \u2028"})");
    EXPECT_EQ(shell::reply_message(fail("Invalid store key")), R"({"ok":false,"error":"Invalid store key"})");
    EXPECT_EQ(shell::reply_message(Json(nullptr)), R"({"ok":true,"value":null})");
}

TEST(PageProtocol, EveryCallIsAnsweredExactlyOnce)
{
    TempDir temp;
    shell::HeadlessApp app(temp.path);
    struct Case {
        const char* name;
        shell::InvokeHandler handler;
        std::string answer;
    };
    const Case cases[] = {
        { "unknown name", [](shell::App&, dispatch::Invoke) { return false; }, "command nope not found" },
        { "throws", [](shell::App&, dispatch::Invoke) -> bool { throw std::runtime_error("boom"); },
            "command nope failed: boom" },
        { "drops the responder", [](shell::App&, dispatch::Invoke) { return true; }, "the command ended without an answer" },
        { "answers twice",
            [](shell::App&, dispatch::Invoke invoke) {
                invoke.respond(fail("first"));
                invoke.respond(fail("second"));
                return true;
            },
            "first" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> answers;
        shell::invoke_from_page(app, c.handler, { "nope", Json::object() }, "main", {},
            [&](Result<Json> result) { answers.push_back(result ? result->dump() : result.error()); });
        EXPECT_EQ(answers, std::vector<std::string> { c.answer });
    }
}
