// The Discord client's local IPC channel: a Unix socket carrying frames of a little-endian u32
// opcode, a little-endian u32 length and that many bytes of UTF-8 JSON.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "sys/unix_socket.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace discord_rpc {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

// Longer frames are refused before anything is allocated for them.
inline constexpr std::uint32_t MAX_FRAME_BYTES = 1024 * 1024;

// The rich-presence activity, with the field names Discord gives them.
struct Activity {
    std::string name;
    std::string details;
    std::string state;
    std::int64_t start = 0;
    std::string large_image;
    std::string large_text;
};

void to_json(Json& json, const Activity& activity);

std::string encode_frame(Opcode opcode, std::string_view payload);

// discord-ipc-0 to -9 in the first of XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP that is set (else
// /tmp), each also in the Flatpak and Snap folders the Linux client uses.
std::vector<std::filesystem::path> ipc_socket_paths();

struct Connection {
    sys::UnixSocket socket;
    // How long each reply may take.
    std::chrono::milliseconds reply_timeout;
};

// Connects to the first socket that accepts and completes the handshake (READY).
Result<Connection> connect(const std::string& client_id, std::chrono::milliseconds reply_timeout);

// Sends SET_ACTIVITY with a fresh nonce and waits for the reply carrying that nonce.
Result<void> set_activity(Connection& connection, const Activity& activity);

// Says goodbye and closes; failures are of no interest by then.
void close(Connection& connection);

} // namespace discord_rpc
