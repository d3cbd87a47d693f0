// The page's messages as both transports decode and answer them: a call in, then the reply, an
// event and channel messages out. Whatever the bytes, a call is read only from a JSON object
// with a text command, and every message out is ASCII JSON that gives back what went in.
#include "shell/page_protocol.h"

#include "check.h"
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

// An independent decoder of the channel messages' Base64.
std::optional<std::string> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned n = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
                n <<= 6;
                continue;
            }
            const int v = value(c);
            if (v < 0 || padding)
                return std::nullopt;
            n = (n << 6) | static_cast<unsigned>(v);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        if (padding < 2)
            out += static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1)
            out += static_cast<char>(n & 0xFF);
    }
    return out;
}

bool ascii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Out-going text must be ASCII (it also stands as a script literal) and parse as JSON.
Json sent(const std::string& message)
{
    FUZZ_CHECK(ascii(message));
    const Json parsed = Json::parse(message, nullptr, false);
    FUZZ_CHECK(!parsed.is_discarded());
    return parsed;
}

void check_call(std::string_view input)
{
    const auto call = shell::parse_page_call(input);
    // nlohmann's own parse would stop at a NUL byte and take what came before for the text.
    if (input.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(!call);
        FUZZ_CHECK(call.error() == "the call is not valid JSON: the text holds a NUL byte");
        return;
    }
    const Json message = Json::parse(input, nullptr, false);
    const std::size_t depth = nesting_depth(input);
    // Past the parser's limit the text is malformed, whatever it holds.
    if (!message.is_discarded() && depth > json::MAX_DEPTH) {
        FUZZ_CHECK(!call);
        FUZZ_CHECK(call.error() == "the call is not valid JSON: the text nests deeper than 256 levels of arrays and objects");
        return;
    }
    const bool readable = !message.is_discarded() && message.is_object() && message.contains("command")
        && message["command"].is_string();
    // Deeper than the commands' limit (128 levels of arguments, inside the message) is refused
    // before anything copies it.
    const bool too_deep = readable && depth > 129;
    FUZZ_CHECK(call.has_value() == (readable && !too_deep));
    if (too_deep)
        FUZZ_CHECK(call.error().find("recursion limit exceeded") != std::string::npos);
    if (!call) {
        FUZZ_CHECK(!call.error().empty());
        return;
    }
    FUZZ_CHECK(call->command == message["command"].get<std::string>());
    const bool object_arguments = !message.contains("args") || message["args"].is_null() || message["args"].is_object();
    FUZZ_CHECK(call->arguments.has_value() == object_arguments);
    if (call->arguments && message.contains("args") && message["args"].is_object())
        FUZZ_CHECK(*call->arguments == message["args"]);
    if (call->arguments)
        for (const auto& [key, value] : call->arguments->items()) {
            const auto id = shell::channel_reference_id(value);
            const bool reference = value.is_object() && value.contains("__brambleyardChannel")
                && value["__brambleyardChannel"].is_number_unsigned();
            FUZZ_CHECK(id.has_value() == reference);
        }

    // A command that is not found is answered with its name, which comes back as sent.
    const Json reply = sent(shell::reply_message(fail("unknown command " + call->command)));
    FUZZ_CHECK(reply["ok"] == false);
    if (text::is_valid_utf8(call->command))
        FUZZ_CHECK(reply["error"] == "unknown command " + call->command);
}

void check_out(std::string_view bytes)
{
    const std::string raw(bytes);
    const Json error = sent(shell::reply_message(fail(raw)));
    const Json value = sent(shell::reply_message(Json(raw)));
    const Json event = sent(shell::event_message(raw, Json { { "text", raw } }));
    const bool valid = text::is_valid_utf8(raw);
    // Invalid UTF-8 is replaced rather than refused, so a reply is never lost.
    FUZZ_CHECK(error["error"].get<std::string>() == (valid ? raw : error["error"].get<std::string>()));
    FUZZ_CHECK(text::is_valid_utf8(error["error"].get<std::string>()));
    if (valid) {
        FUZZ_CHECK(value["value"] == raw);
        FUZZ_CHECK(event["event"] == raw && event["payload"]["text"] == raw);
    }
    const Json channel = sent(shell::channel_bytes_message(7, raw));
    FUZZ_CHECK(channel["id"] == 7 && channel["type"] == "channel");
    FUZZ_CHECK(base64_decode(channel["bytes"].get<std::string>()) == raw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const auto input = fuzz_bytes(data, size);
    check_call(input);
    check_out(input);
    return 0;
}
