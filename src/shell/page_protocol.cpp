// Encoding of page messages and the exactly-once reply.
#include "shell/page_protocol.h"

#include "core/base64.h"

#include <memory>

namespace shell {

Result<PageCall> parse_page_call(std::string_view text)
{
    return read_page_call(json::parse(text));
}

Result<PageCall> read_page_call(Result<Json> parsed)
{
    if (!parsed)
        return fail("the call is not valid JSON: " + parsed.error());
    Json& message = *parsed;
    if (!message.is_object())
        return fail("the call is not a JSON object");
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string())
        return fail("the call names no command");
    PageCall call { command->get<std::string>(), Json::object() };
    // Copying or walking deep values recurses, so the dispatcher's depth limit is applied here,
    // before anything else handles the message (the message itself is one more level).
    if (nests_deeper_than(message, MAX_ARGUMENT_DEPTH + 1))
        return fail("invalid args for command `" + call.command + "`: recursion limit exceeded (more than "
            + std::to_string(MAX_ARGUMENT_DEPTH) + " levels)");
    const auto arguments = message.find("args");
    if (arguments != message.end() && !arguments->is_null()) {
        if (arguments->is_object())
            call.arguments = std::move(*arguments);
        else
            call.arguments.reset(); // not an object: the commands' argument reads refuse it
    }
    return call;
}

std::optional<std::uint64_t> channel_reference_id(const Json& reference)
{
    if (!reference.is_object())
        return std::nullopt;
    const auto id = reference.find("__brambleyardChannel");
    if (id == reference.end() || !id->is_number_unsigned())
        return std::nullopt;
    return id->get<std::uint64_t>();
}

std::string to_page_text(const Json& value)
{
    // ASCII only, so the text is also a valid script literal whatever the payload holds.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string reply_message(const Result<Json>& result)
{
    if (result)
        return to_page_text(Json { { "ok", true }, { "value", *result } });
    return to_page_text(Json { { "ok", false }, { "error", result.error() } });
}

std::string event_message(std::string_view event, const Json& payload)
{
    return to_page_text(Json { { "type", "event" }, { "event", event }, { "payload", payload } });
}

std::string channel_bytes_message(std::uint64_t channel, std::string_view bytes)
{
    return to_page_text(Json { { "type", "channel" }, { "id", channel }, { "bytes", base64_encode(bytes) } });
}

std::string channel_json_message(std::uint64_t channel, const Json& value)
{
    return to_page_text(Json { { "type", "channel" }, { "id", channel }, { "json", value } });
}

std::optional<ChannelAck> parse_channel_ack(const Json& message)
{
    if (!message.is_object())
        return std::nullopt;
    const auto channel = message.find("channelAck");
    const auto bytes = message.find("bytes");
    if (channel == message.end() || bytes == message.end() || !channel->is_number_unsigned()
        || !bytes->is_number_unsigned())
        return std::nullopt;
    return ChannelAck { channel->get<std::uint64_t>(), bytes->get<std::size_t>() };
}

std::optional<std::string> channel_binary_message(std::uint64_t channel, std::string_view bytes)
{
    if (channel > 0xffffffffu)
        return std::nullopt;
    std::string message(4 + bytes.size(), '\0');
    for (int i = 0; i < 4; ++i)
        message[i] = static_cast<char>((channel >> (8 * i)) & 0xff);
    message.replace(4, bytes.size(), bytes);
    return message;
}

std::string base64_encode(std::string_view bytes)
{
    return base64::encode(bytes);
}

ReplyOnce::ReplyOnce(std::function<void(Result<Json>)> send)
    : m_send(std::move(send))
{
}

ReplyOnce::~ReplyOnce()
{
    answer(fail("the command ended without an answer"));
}

void ReplyOnce::answer(Result<Json> result)
{
    if (m_answered.exchange(true))
        return;
    m_send(std::move(result));
}

void invoke_from_page(App& app, const InvokeHandler& handler, PageCall call, std::string window,
    ChannelOpener open_channel, std::function<void(Result<Json>)> send)
{
    auto once = std::make_shared<ReplyOnce>(std::move(send));
    Invoke invoke;
    invoke.command = call.command;
    invoke.arguments = std::move(call.arguments);
    invoke.window = std::move(window);
    invoke.open_channel = std::move(open_channel);
    invoke.respond = [once](Result<Json> result) { once->answer(std::move(result)); };
    bool handled = false;
    try {
        handled = handler && handler(app, std::move(invoke));
    } catch (const std::exception& error) {
        once->answer(fail(std::string("command ") + call.command + " failed: " + error.what()));
        return;
    }
    if (!handled)
        once->answer(fail(command_not_found(call.command)));
}

} // namespace shell
