#include "discord/presence.h"

#include "discord/settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "sys/unix_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t HANDSHAKE = 0, FRAME = 1, CLOSE = 2, PING = 3, PONG = 4;

const std::string READY = R"({"cmd":"DISPATCH","data":{"v":1,"config":{"cdn_host":"cdn.example",)"
                          R"("environment":"production"},"user":{"id":"1","username":"tester"}},"evt":"READY","nonce":null})";

sys::Deadline soon()
{
    return std::chrono::steady_clock::now() + 10s;
}

std::string header(std::uint32_t opcode, std::uint32_t length)
{
    std::string bytes;
    for (std::uint32_t value : { opcode, length }) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
}

struct Received {
    std::uint32_t opcode = 0;
    std::string payload;
};

// The server's side of one connection. It decodes frames itself so that a framing fault in
// the client cannot cancel out.
struct Peer {
    sys::UnixSocket socket;
    std::vector<Received>& frames;
    std::vector<std::string>& problems;

    std::optional<Received> read()
    {
        char raw[8];
        auto got = sys::receive_exact(socket, raw, 8, soon());
        if (!got || *got != sys::Received::Complete)
            return std::nullopt;
        Received frame;
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i) {
            frame.opcode = (frame.opcode << 8) | static_cast<unsigned char>(raw[i]);
            length = (length << 8) | static_cast<unsigned char>(raw[4 + i]);
        }
        if (length > 65536) {
            problems.push_back("client sent a frame of " + std::to_string(length) + " bytes");
            return std::nullopt;
        }
        frame.payload.resize(length);
        got = sys::receive_exact(socket, frame.payload.data(), length, soon());
        if (!got || *got != sys::Received::Complete)
            return std::nullopt;
        frames.push_back(frame);
        return frame;
    }

    Received expect(std::uint32_t opcode)
    {
        auto frame = read();
        if (!frame || frame->opcode != opcode) {
            problems.push_back("expected a frame of type " + std::to_string(opcode));
            return {};
        }
        return *frame;
    }

    void send_raw(std::string_view bytes) { (void)sys::send_all(socket, bytes); }

    void send(std::uint32_t opcode, std::string_view payload) { send_raw(header(opcode, payload.size()) + std::string(payload)); }

    // Writes in small pieces with pauses, so the reader sees the frame arrive in parts.
    void send_split(std::uint32_t opcode, std::string_view payload)
    {
        const std::string bytes = header(opcode, payload.size()) + std::string(payload);
        for (std::size_t at = 0; at < bytes.size(); at += 5) {
            send_raw(std::string_view(bytes).substr(at, 5));
            std::this_thread::sleep_for(2ms);
        }
    }

    // Pings and insists on the matching pong before going on.
    void ping()
    {
        const std::string payload = R"({"nonce":"ping-1"})";
        send(PING, payload);
        if (expect(PONG).payload != payload)
            problems.push_back("pong does not echo the ping");
    }

    // The nonce of a SET_ACTIVITY request.
    std::string read_activity_nonce()
    {
        const Json request = Json::parse(expect(FRAME).payload, nullptr, false);
        if (!request.is_object() || !request.contains("nonce") || !request["nonce"].is_string()) {
            problems.push_back("activity request without a nonce");
            return {};
        }
        return request["nonce"].get<std::string>();
    }

    std::string activity_reply(const std::string& nonce)
    {
        return R"({"cmd":"SET_ACTIVITY","data":{"name":"vibecoding with brambleyard"},"evt":null,"nonce":")" + nonce
            + "\"}";
    }

    void handshake()
    {
        expect(HANDSHAKE);
        send(FRAME, READY);
    }

    void answer_activity() { send(FRAME, activity_reply(read_activity_nonce())); }

    // Keeps reading until the client hangs up, recording anything more it sends.
    void drain()
    {
        while (read()) {
        }
    }
};

using Script = std::function<void(Peer&)>;

void serve(Peer& peer)
{
    peer.handshake();
    peer.answer_activity();
    peer.drain();
}

// A presence server on a Unix socket: each accepted connection runs the next script.
class FakeDiscord {
public:
    FakeDiscord(const std::filesystem::path& socket_path, std::vector<Script> scripts)
    {
        std::filesystem::create_directories(socket_path.parent_path());
        auto listener = sys::listen_unix(socket_path);
        if (!listener) {
            ADD_FAILURE() << "listen: " << listener.error();
            return;
        }
        m_thread = std::thread([this, listener = std::move(*listener), scripts = std::move(scripts)] {
            for (const Script& script : scripts) {
                auto accepted = sys::accept_unix(listener, soon());
                if (!accepted) {
                    problems.push_back("accept: " + accepted.error());
                    return;
                }
                connections.emplace_back();
                Peer peer { std::move(*accepted), connections.back(), problems };
                script(peer);
            }
        });
    }

    ~FakeDiscord() { finish(); }

    // Waits for the server to run out of scripts; the fields below are then safe to read.
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::vector<std::vector<Received>> connections;
    std::vector<std::string> problems;

private:
    std::thread m_thread;
};

// Hooks that record the pauses and lines, and stop the loop at the first refresh pause that
// `keep_going` declines.
struct Recorder {
    std::vector<std::chrono::seconds> waits;
    std::vector<std::string> lines;
    std::int64_t clock = 1700000000;
    std::function<bool(std::chrono::seconds)> keep_going = [](std::chrono::seconds pause) { return pause != 60s; };

    discord_rpc::PresenceHooks hooks(std::chrono::milliseconds reply_timeout = 5s)
    {
        discord_rpc::PresenceHooks hooks;
        hooks.unix_seconds = [this] { return clock++; };
        hooks.wait = [this](std::chrono::seconds pause) {
            waits.push_back(pause);
            return waits.size() < 6 && keep_going(pause);
        };
        hooks.log = [this](std::string_view line) { lines.emplace_back(line); };
        hooks.reply_timeout = reply_timeout;
        return hooks;
    }
};

std::string expected_activity_frame(const std::string& image, std::int64_t start, const std::string& nonce)
{
    return R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + std::to_string(::getpid())
        + R"(,"activity":{"name":"vibecoding with brambleyard","details":"vibecoding with brambleyard",)"
          R"("state":"Desktop workflow","timestamps":{"start":)"
        + std::to_string(start) + R"(},"assets":{"large_image":")" + image
        + R"(","large_text":"brambleyard"}}},"nonce":")" + nonce + "\"}";
}

std::string nonce_of(const Received& frame)
{
    const Json request = Json::parse(frame.payload, nullptr, false);
    return request.is_object() && request.contains("nonce") && request["nonce"].is_string()
        ? request["nonce"].get<std::string>()
        : std::string();
}

struct PresenceTest : ::testing::Test {
    TempDir runtime;
    ScopedEnv env;

    void SetUp() override
    {
        env.set("XDG_RUNTIME_DIR", runtime.path.string());
        env.set(std::string(discord_rpc::LARGE_IMAGE_KEY), std::nullopt);
    }
};

TEST_F(PresenceTest, SendsTheHandshakeAndActivityAndRefreshesWithTheSameStart)
{
    FakeDiscord server(runtime.path / "discord-ipc-0", { [](Peer& peer) {
        peer.handshake();
        peer.answer_activity();
        peer.answer_activity();
        peer.drain();
    } });
    Recorder recorder;
    // The image setting changes between the refreshes and must be read again.
    recorder.keep_going = [&](std::chrono::seconds) {
        env.set(std::string(discord_rpc::LARGE_IMAGE_KEY), "night");
        return recorder.waits.size() < 2;
    };
    discord_rpc::run_presence("1234567890", recorder.hooks());
    server.finish();

    EXPECT_EQ(server.problems, std::vector<std::string>());
    EXPECT_EQ(recorder.lines, std::vector<std::string>());
    EXPECT_EQ(recorder.waits, (std::vector<std::chrono::seconds> { 60s, 60s }));
    ASSERT_EQ(server.connections.size(), 1u);
    const auto& frames = server.connections[0];
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].opcode, HANDSHAKE);
    EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":"1234567890"})");
    EXPECT_EQ(frames[1].opcode, FRAME);
    EXPECT_EQ(frames[1].payload, expected_activity_frame("brambleyard", 1700000000, nonce_of(frames[1])));
    EXPECT_EQ(frames[2].opcode, FRAME);
    EXPECT_EQ(frames[2].payload, expected_activity_frame("night", 1700000000, nonce_of(frames[2])));
    EXPECT_FALSE(nonce_of(frames[1]).empty());
    EXPECT_NE(nonce_of(frames[1]), nonce_of(frames[2]));
}

TEST_F(PresenceTest, FailedAttemptsGiveOneLineAndARetry)
{
    const std::string PREFIX = "Discord RPC unavailable: ";
    struct Case {
        std::string_view name;
        Script script;
        std::string line; // empty: the attempt succeeds
    };
    const std::vector<Case> cases = {
        { "close instead of READY",
            [](Peer& peer) {
                peer.expect(HANDSHAKE);
                peer.send(CLOSE, R"({"code":4000,"message":"Invalid Client ID"})");
            },
            "the Discord client closed the connection: Invalid Client ID (code 4000)" },
        { "error event on the handshake",
            [](Peer& peer) {
                peer.expect(HANDSHAKE);
                peer.send(FRAME, R"({"cmd":"DISPATCH","data":{"code":4000,"message":"Invalid client ID"},"evt":"ERROR","nonce":null})");
            },
            "the Discord client refused the handshake: Invalid client ID (code 4000)" },
        { "error event on the activity",
            [](Peer& peer) {
                peer.handshake();
                const std::string nonce = peer.read_activity_nonce();
                peer.send(FRAME, R"({"cmd":"SET_ACTIVITY","data":{"code":4000,"message":"child \"activity\" fails"},"evt":"ERROR","nonce":")"
                        + nonce + "\"}");
            },
            "the Discord client refused the activity: child \"activity\" fails (code 4000)" },
        { "reply that is not JSON",
            [](Peer& peer) {
                peer.expect(HANDSHAKE);
                peer.send(FRAME, "READY, I guess");
            },
            "the Discord client's reply is not valid JSON" },
        { "oversized length",
            [](Peer& peer) {
                peer.expect(HANDSHAKE);
                peer.send_raw(header(FRAME, 0xFFFFFFF0u) + "{}");
            },
            "the Discord client sent a frame of 4294967280 bytes, more than the limit of 1048576" },
        { "unknown frame type",
            [](Peer& peer) {
                peer.expect(HANDSHAKE);
                peer.send(9, "{}");
            },
            "the Discord client sent a frame of unknown type 9" },
        { "hang-up before the reply", [](Peer& peer) { peer.expect(HANDSHAKE); },
            "the Discord client hung up" },
        { "no reply in time",
            [](Peer& peer) {
                peer.expect(HANDSHAKE);
                peer.drain();
            },
            "the Discord client did not reply within 300 ms" },
        { "frames arriving in pieces",
            [](Peer& peer) {
                peer.expect(HANDSHAKE);
                peer.send_split(FRAME, READY);
                peer.send_split(FRAME, peer.activity_reply(peer.read_activity_nonce()));
                peer.drain();
            },
            "" },
        { "ping before each reply",
            [](Peer& peer) {
                peer.expect(HANDSHAKE);
                peer.ping();
                peer.send(FRAME, READY);
                const std::string nonce = peer.read_activity_nonce();
                peer.ping();
                peer.send(FRAME, R"({"cmd":"DISPATCH","data":{},"evt":"ACTIVITY_JOIN","nonce":null})");
                peer.send(FRAME, peer.activity_reply(nonce));
                peer.drain();
            },
            "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool refused = !c.line.empty();
        std::vector<Script> scripts = { c.script };
        if (refused)
            scripts.push_back(serve);
        FakeDiscord server(runtime.path / "discord-ipc-0", scripts);
        Recorder recorder;
        discord_rpc::run_presence("1234567890", recorder.hooks(300ms));
        server.finish();
        std::filesystem::remove(runtime.path / "discord-ipc-0");

        EXPECT_EQ(server.problems, std::vector<std::string>());
        EXPECT_EQ(recorder.lines, refused ? std::vector<std::string> { PREFIX + c.line } : std::vector<std::string>());
        const std::vector<std::chrono::seconds> waits = refused ? std::vector { 30s, 60s } : std::vector { 60s };
        EXPECT_EQ(recorder.waits, waits);
        ASSERT_EQ(server.connections.size(), scripts.size());
        // The retry starts over with a handshake and shows the activity of the same start.
        const auto& last = server.connections.back();
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last[0].opcode, HANDSHAKE);
        const auto request = std::find_if(last.begin(), last.end(), [](const Received& f) { return f.opcode == FRAME; });
        ASSERT_NE(request, last.end());
        EXPECT_EQ(request->payload, expected_activity_frame("brambleyard", 1700000000, nonce_of(*request)));
    }
}

TEST_F(PresenceTest, HangUpWhileConnectedReconnectsAtOnceWithoutALine)
{
    std::promise<void> closed;
    FakeDiscord server(runtime.path / "discord-ipc-0",
        { [&](Peer& peer) {
             peer.handshake();
             peer.answer_activity();
             peer.socket = sys::UnixSocket();
             closed.set_value();
         },
            serve });
    Recorder recorder;
    // The refresh is written only after the peer has gone: without protection that write
    // would raise SIGPIPE and end the test process.
    recorder.keep_going = [&](std::chrono::seconds) {
        if (recorder.waits.size() > 1)
            return false;
        return closed.get_future().wait_for(10s) == std::future_status::ready;
    };
    discord_rpc::run_presence("1234567890", recorder.hooks());
    server.finish();

    EXPECT_EQ(server.problems, std::vector<std::string>());
    EXPECT_EQ(recorder.lines, std::vector<std::string>());
    EXPECT_EQ(recorder.waits, (std::vector<std::chrono::seconds> { 60s, 60s }));
    ASSERT_EQ(server.connections.size(), 2u);
    ASSERT_EQ(server.connections[1].size(), 2u);
    EXPECT_EQ(server.connections[1][1].payload,
        expected_activity_frame("brambleyard", 1700000000, nonce_of(server.connections[1][1])));
}

TEST_F(PresenceTest, FindsTheSocketWhereverTheClientPutsIt)
{
    for (const char* relative : { "discord-ipc-3", "app/com.discordapp.Discord/discord-ipc-0", "snap.discord/discord-ipc-9" }) {
        SCOPED_TRACE(relative);
        FakeDiscord server(runtime.path / relative, { serve });
        Recorder recorder;
        discord_rpc::run_presence("1234567890", recorder.hooks());
        server.finish();
        std::filesystem::remove(runtime.path / relative);
        EXPECT_EQ(server.problems, std::vector<std::string>());
        EXPECT_EQ(recorder.lines, std::vector<std::string>());
        EXPECT_EQ(server.connections.size(), 1u);
    }
}

TEST_F(PresenceTest, ReportsAClientThatIsNotThere)
{
    Recorder recorder;
    recorder.keep_going = [](std::chrono::seconds) { return false; };
    discord_rpc::run_presence("1234567890", recorder.hooks());
    EXPECT_EQ(recorder.lines,
        std::vector<std::string> { "Discord RPC unavailable: no Discord client is listening (no discord-ipc socket in "
            + runtime.path.string() + ")" });
    EXPECT_EQ(recorder.waits, std::vector<std::chrono::seconds> { 30s });

    // A socket left behind by a client that has exited refuses connections.
    {
        auto stale = sys::listen_unix(runtime.path / "discord-ipc-0");
        ASSERT_TRUE(stale) << stale.error();
    }
    recorder = Recorder();
    recorder.keep_going = [](std::chrono::seconds) { return false; };
    discord_rpc::run_presence("1234567890", recorder.hooks());
    EXPECT_EQ(recorder.lines,
        std::vector<std::string> { "Discord RPC unavailable: could not connect to "
            + (runtime.path / "discord-ipc-0").string() + ": Connection refused (os error 111)" });
}

TEST(DiscordIpc, SocketFolderFollowsTheEnvironment)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> xdg, tmpdir, tmp, temp;
        std::string base;
    };
    const std::vector<Case> cases = {
        { "runtime folder first", "/run/user/7", "/t1", "/t2", "/t3", "/run/user/7" },
        { "empty runtime folder counts as unset", "", "/t1", "/t2", "/t3", "/t1" },
        { "TMP before TEMP", std::nullopt, std::nullopt, "/t2", "/t3", "/t2" },
        { "TEMP last", std::nullopt, std::nullopt, std::nullopt, "/t3", "/t3" },
        { "nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        env.set("XDG_RUNTIME_DIR", c.xdg);
        env.set("TMPDIR", c.tmpdir);
        env.set("TMP", c.tmp);
        env.set("TEMP", c.temp);
        const auto paths = discord_rpc::ipc_socket_paths();
        const std::filesystem::path base = c.base;
        ASSERT_EQ(paths.size(), 30u);
        EXPECT_EQ(paths[0], base / "discord-ipc-0");
        EXPECT_EQ(paths[1], base / "app/com.discordapp.Discord/discord-ipc-0");
        EXPECT_EQ(paths[2], base / "snap.discord/discord-ipc-0");
        EXPECT_EQ(paths[27], base / "discord-ipc-9");
    }
}

} // namespace
