// The messages between the page and the back end, shared by the window's message handler and
// the test bridge: one call in, one reply out; events and channel messages pushed to the page.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/invoke.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

class App;

struct PageCall {
    std::string command;
    std::optional<Json> arguments;
};

// {"command": name, "args": {...}} as the page sends it; an error text when it is not one.
Result<PageCall> parse_page_call(std::string_view text);
// The same for a message parsed already (json::parse), or its parser's error.
Result<PageCall> read_page_call(Result<Json> message);

// The id in a channel reference {"__brambleyardChannel": id}, or none.
std::optional<std::uint64_t> channel_reference_id(const Json& reference);

// JSON text that can also stand as a script expression; invalid UTF-8 is replaced.
std::string to_page_text(const Json& value);

std::string reply_message(const Result<Json>& result);
std::string event_message(std::string_view event, const Json& payload);
std::string channel_bytes_message(std::uint64_t channel, std::string_view bytes);
std::string channel_json_message(std::uint64_t channel, const Json& value);

// {"channelAck": id, "bytes": n}: the page has taken n bytes of channel id's messages.
struct ChannelAck {
    std::uint64_t channel = 0;
    std::size_t bytes = 0;
};
std::optional<ChannelAck> parse_channel_ack(const Json& message);

// The channel's id as 4 bytes, little-endian, then the bytes; none for an id that does not fit.
std::optional<std::string> channel_binary_message(std::uint64_t channel, std::string_view bytes);

std::string base64_encode(std::string_view bytes);

// Answers one call exactly once: the first answer wins, and a call dropped unanswered is
// answered with an error.
class ReplyOnce {
public:
    explicit ReplyOnce(std::function<void(Result<Json>)> send);
    ~ReplyOnce();
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    void answer(Result<Json> result);

private:
    std::atomic<bool> m_answered { false };
    std::function<void(Result<Json>)> m_send;
};

using InvokeHandler = std::function<bool(App&, Invoke)>;

// Hands one call from the window `window` to the command handler; a name it does not know gets
// the command-not-found answer. `send` is called exactly once.
void invoke_from_page(App& app, const InvokeHandler& handler, PageCall call, std::string window,
    ChannelOpener open_channel, std::function<void(Result<Json>)> send);

} // namespace shell
