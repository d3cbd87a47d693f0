// Client side of the Discord local IPC channel: handshake, SET_ACTIVITY, PING/PONG, CLOSE.
#include "discord/ipc.h"


#include <array>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace discord_rpc {

namespace {

struct Frame {
    std::uint32_t opcode = 0;
    std::string payload;
};

// Strings that are not valid UTF-8 are replaced rather than thrown on.
std::string dump(const Json& json)
{
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t get_u32(const char* bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

std::string seconds_text(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    return std::to_string(ms) + " ms";
}

Result<void> send_frame(Connection& connection, Opcode opcode, std::string_view payload)
{
    auto sent = sys::send_all(connection.socket, encode_frame(opcode, payload));
    if (!sent)
        return fail("could not send to the Discord client: " + sent.error());
    return {};
}

Result<void> receive(Connection& connection, char* data, std::size_t length, sys::Deadline deadline)
{
    auto received = sys::receive_exact(connection.socket, data, length, deadline);
    if (!received)
        return fail("could not read from the Discord client: " + received.error());
    if (*received == sys::Received::Closed)
        return fail("the Discord client hung up");
    if (*received == sys::Received::TimedOut)
        return fail("the Discord client did not reply within " + seconds_text(connection.reply_timeout));
    return {};
}

Result<Frame> read_frame(Connection& connection, sys::Deadline deadline)
{
    std::array<char, 8> header {};
    TRY_VOID(receive(connection, header.data(), header.size(), deadline));
    Frame frame;
    frame.opcode = get_u32(header.data());
    const std::uint32_t length = get_u32(header.data() + 4);
    if (length > MAX_FRAME_BYTES)
        return fail("the Discord client sent a frame of " + std::to_string(length) + " bytes, more than the limit of "
            + std::to_string(MAX_FRAME_BYTES));
    frame.payload.resize(length);
    TRY_VOID(receive(connection, frame.payload.data(), length, deadline));
    return frame;
}

// "message (code N)" from an error payload, as far as it has them.
std::string describe_error(const Json& data)
{
    std::string text;
    if (data.is_object() && data.contains("message") && data["message"].is_string())
        text = data["message"].get<std::string>();
    if (text.empty())
        text = "no reason given";
    if (data.is_object() && data.contains("code") && data["code"].is_number_integer())
        text += " (code " + std::to_string(data["code"].get<std::int64_t>()) + ")";
    return text;
}

// The next JSON message, answering pings on the way. A CLOSE from the client is an error.
Result<Json> read_message(Connection& connection, sys::Deadline deadline)
{
    for (;;) {
        TRY(frame, read_frame(connection, deadline));
        switch (static_cast<Opcode>(frame.opcode)) {
        case Opcode::Ping:
            TRY_VOID(send_frame(connection, Opcode::Pong, frame.payload));
            continue;
        case Opcode::Pong:
            continue;
        case Opcode::Close:
            return fail("the Discord client closed the connection: "
                + describe_error(json::parse(frame.payload).value_or(Json())));
        case Opcode::Frame: {
            auto parsed = json::parse(frame.payload);
            if (!parsed)
                return fail("the Discord client's reply is not valid JSON");
            Json message = std::move(*parsed);
            if (!message.is_object())
                return fail("the Discord client's reply is not a JSON object");
            return message;
        }
        default:
            return fail("the Discord client sent a frame of unknown type " + std::to_string(frame.opcode));
        }
    }
}

std::string field_text(const Json& message, const char* key)
{
    return message.contains(key) && message[key].is_string() ? message[key].get<std::string>() : std::string();
}

Json error_data(const Json& message)
{
    return message.contains("data") ? message["data"] : Json();
}

Result<void> handshake(Connection& connection, const std::string& client_id)
{
    Json hello = Json::object();
    hello["v"] = 1;
    hello["client_id"] = client_id;
    TRY_VOID(send_frame(connection, Opcode::Handshake, dump(hello)));
    const auto deadline = std::chrono::steady_clock::now() + connection.reply_timeout;
    TRY(message, read_message(connection, deadline));
    const std::string event = field_text(message, "evt");
    if (event == "READY")
        return {};
    if (event == "ERROR")
        return fail("the Discord client refused the handshake: " + describe_error(error_data(message)));
    return fail("the Discord client answered the handshake without READY");
}

std::string new_nonce()
{
    // A UUID-shaped random text; it only has to tell our requests apart.
    thread_local std::mt19937_64 generator { std::random_device {}() };
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string nonce;
    for (int part : { 8, 4, 4, 4, 12 }) {
        if (!nonce.empty())
            nonce += '-';
        for (int i = 0; i < part; ++i)
            nonce += DIGITS[generator() & 0xF];
    }
    return nonce;
}

} // namespace

void to_json(Json& json, const Activity& activity)
{
    json = Json::object();
    json["name"] = activity.name;
    json["details"] = activity.details;
    json["state"] = activity.state;
    json["timestamps"] = Json { { "start", activity.start } };
    json["assets"] = Json { { "large_image", activity.large_image }, { "large_text", activity.large_text } };
}

std::string encode_frame(Opcode opcode, std::string_view payload)
{
    std::string frame;
    frame.reserve(8 + payload.size());
    put_u32(frame, static_cast<std::uint32_t>(opcode));
    put_u32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

std::vector<std::filesystem::path> ipc_socket_paths()
{
    std::filesystem::path base = "/tmp";
    for (const char* name : { "XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP" }) {
        const char* value = std::getenv(name);
        if (value && *value) {
            base = value;
            break;
        }
    }
    std::vector<std::filesystem::path> paths;
    for (int n = 0; n < 10; ++n) {
        const std::string name = "discord-ipc-" + std::to_string(n);
        for (const char* folder : { "", "app/com.discordapp.Discord", "snap.discord" })
            paths.push_back(*folder ? base / folder / name : base / name);
    }
    return paths;
}

Result<Connection> connect(const std::string& client_id, std::chrono::milliseconds reply_timeout)
{
    std::string refusal;
    for (const auto& path : ipc_socket_paths()) {
        auto socket = sys::connect_unix_if_present(path, reply_timeout);
        if (!socket) {
            // A stale or unreachable socket says more than the many names that do not exist.
            if (refusal.empty())
                refusal = "could not connect to " + path.string() + ": " + socket.error();
            continue;
        }
        if (!*socket)
            continue;
        Connection connection { std::move(**socket), reply_timeout };
        TRY_VOID(handshake(connection, client_id));
        return connection;
    }
    if (!refusal.empty())
        return fail(refusal);
    return fail("no Discord client is listening (no discord-ipc socket in "
        + ipc_socket_paths().front().parent_path().string() + ")");
}

Result<void> set_activity(Connection& connection, const Activity& activity)
{
    const std::string nonce = new_nonce();
    Json request = Json::object();
    request["cmd"] = "SET_ACTIVITY";
    request["args"] = Json { { "pid", static_cast<std::int64_t>(::getpid()) }, { "activity", activity } };
    request["nonce"] = nonce;
    TRY_VOID(send_frame(connection, Opcode::Frame, dump(request)));
    const auto deadline = std::chrono::steady_clock::now() + connection.reply_timeout;
    for (;;) {
        TRY(message, read_message(connection, deadline));
        if (field_text(message, "nonce") != nonce)
            continue;
        if (field_text(message, "evt") == "ERROR")
            return fail("the Discord client refused the activity: " + describe_error(error_data(message)));
        return {};
    }
}

void close(Connection& connection)
{
    (void)send_frame(connection, Opcode::Close, "{}");
    connection.socket = sys::UnixSocket();
}

} // namespace discord_rpc
