#include "sys/unix_socket.h"

#include "core/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

using namespace std::chrono_literals;

struct Pair {
    sys::UnixSocket client;
    sys::UnixSocket server;
};

Pair connected_pair(const TempDir& temp)
{
    auto listener = sys::listen_unix(temp.path / "s");
    EXPECT_TRUE(listener) << listener.error();
    auto client = sys::connect_unix(temp.path / "s", 1s);
    EXPECT_TRUE(client) << client.error();
    auto server = sys::accept_unix(*listener, std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(server) << server.error();
    return { std::move(*client), std::move(*server) };
}

TEST(UnixSocket, ExactReadsEndInTheRightWay)
{
    struct Case {
        std::string_view name;
        std::function<void(Pair&)> peer;
        sys::Received outcome;
    };
    const std::vector<Case> cases = {
        { "everything arrives", [](Pair& p) { ASSERT_TRUE(sys::send_all(p.server, "hello")); }, sys::Received::Complete },
        { "peer hangs up part way",
            [](Pair& p) {
                ASSERT_TRUE(sys::send_all(p.server, "he"));
                p.server = sys::UnixSocket();
            },
            sys::Received::Closed },
        { "nothing before the deadline", [](Pair&) {}, sys::Received::TimedOut },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        Pair pair = connected_pair(temp);
        c.peer(pair);
        std::string buffer(5, '\0');
        auto got = sys::receive_exact(pair.client, buffer.data(), buffer.size(), std::chrono::steady_clock::now() + 50ms);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.outcome);
        if (c.outcome == sys::Received::Complete) {
            EXPECT_EQ(buffer, "hello");
        }
    }
}

TEST(UnixSocket, FailuresCarryTheOsText)
{
    TempDir temp;
    Pair pair = connected_pair(temp);
    pair.server = sys::UnixSocket();
    // A write to a peer that has gone fails instead of raising SIGPIPE.
    auto sent = sys::send_all(pair.client, "late");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), text::os_error(EPIPE));

    auto missing = sys::connect_unix(temp.path / "absent", 1s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), text::os_error(ENOENT));

    auto long_path = sys::connect_unix(temp.path / std::string(200, 'x'), 1s);
    ASSERT_FALSE(long_path);
    EXPECT_EQ(long_path.error(), text::os_error(ENAMETOOLONG));
}

TEST(UnixSocket, ConnectingIfPresentTellsAMissingSocketFromARefusingOne)
{
    TempDir temp;
    auto listener = sys::listen_unix(temp.path / "live");
    ASSERT_TRUE(listener) << listener.error();
    // A socket file whose listener has gone refuses connections.
    {
        auto stale = sys::listen_unix(temp.path / "stale");
        ASSERT_TRUE(stale) << stale.error();
    }
    temp.write("file", "not a socket");
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string expected; // "connected", "missing" or the error text
    };
    const Case cases[] = {
        { "a listening socket", temp.path / "live", "connected" },
        { "nothing there", temp.path / "absent", "missing" },
        { "no such folder", temp.path / "gone" / "s", "missing" },
        { "a socket nobody listens on", temp.path / "stale", text::os_error(ECONNREFUSED) },
        { "a plain file", temp.path / "file", text::os_error(ECONNREFUSED) },
        { "a path too long", temp.path / std::string(200, 'x'), text::os_error(ENAMETOOLONG) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = sys::connect_unix_if_present(c.path, 1s);
        const std::string got = !socket ? socket.error() : *socket ? "connected" : "missing";
        EXPECT_EQ(got, c.expected);
    }
}

} // namespace
