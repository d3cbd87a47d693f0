#include "shell/send_window.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(SendWindow, WaitsWhileFullAndResumesOnAcknowledgementOrClose)
{
    struct Case {
        const char* name;
        std::size_t sent;
        std::size_t acknowledged;
        bool room;
    };
    const Case cases[] = {
        { "empty", 0, 0, true },
        { "below the limit", 99, 0, true },
        { "at the limit", 100, 0, false },
        { "taken back below", 150, 60, true },
        { "more acknowledged than sent", 10, 50, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::SendWindow window(100);
        window.sent(c.sent);
        window.acknowledged(c.acknowledged);
        EXPECT_EQ(window.wait_for_room(1ms), c.room);
        EXPECT_EQ(window.most_in_flight(), c.sent);
    }

    shell::SendWindow window(100);
    window.sent(100);
    std::thread page([&] { window.acknowledged(1); });
    EXPECT_TRUE(window.wait_for_room(10s));
    page.join();
    window.sent(1);
    std::thread gone([&] { window.close(); });
    EXPECT_TRUE(window.wait_for_room(10s)) << "a closed window keeps no one waiting";
    gone.join();
}

TEST(SendWindow, ChannelsOfOnePageShareAWindowById)
{
    shell::ChannelWindows windows;
    auto first = windows.open(7);
    auto again = windows.open(7);
    auto other = windows.open(8);
    EXPECT_EQ(first, again);
    first->sent(shell::CHANNEL_WINDOW_BYTES);
    other->sent(shell::CHANNEL_WINDOW_BYTES);
    windows.acknowledge(7, shell::CHANNEL_WINDOW_BYTES);
    windows.acknowledge(99, 5); // unknown: ignored
    EXPECT_EQ(first->in_flight(), 0u);
    EXPECT_FALSE(other->wait_for_room(1ms));
    windows.close_all();
    EXPECT_TRUE(other->wait_for_room(1ms));
}
