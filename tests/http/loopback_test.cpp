#include "http/loopback.h"

#include <gtest/gtest.h>

TEST(Loopback, HostAndOriginMustNameTheListener)
{
    using enum http::LoopbackNames;
    // Per value: accepted as Host, then as Origin, first with Ipv4 names, then AnyCaseWithIpv6.
    struct Case {
        std::string_view value;
        bool ipv4_host, ipv4_origin, any_host, any_origin;
    };
    const Case cases[] = {
        { "127.0.0.1:4000", true, false, true, false },
        { "localhost:4000", true, false, true, false },
        { "LOCALHOST:4000", false, false, true, false },
        { "LocalHost:4000", false, false, true, false },
        { "[::1]:4000", false, false, true, false },
        { "[::1]", false, false, false, false },
        { "::1:4000", false, false, false, false },
        { "[0:0:0:0:0:0:0:1]:4000", false, false, false, false },
        { "127.0.0.1", false, false, false, false },
        { "127.0.0.1:", false, false, false, false },
        { "127.0.0.1:4001", false, false, false, false },
        { "127.0.0.1:04000", false, false, false, false },
        { "127.0.0.1:40000", false, false, false, false },
        { "localhost:400", false, false, false, false },
        { "127.0.0.2:4000", false, false, false, false },
        { "localhost.:4000", false, false, false, false },
        { "127.0.0.1.:4000", false, false, false, false },
        { "evil.example:4000", false, false, false, false },
        { "localhost.evil.example:4000", false, false, false, false },
        { "127.0.0.1:4000.evil.example", false, false, false, false },
        { "evil.example@127.0.0.1:4000", false, false, false, false },
        { "127.0.0.1:4000@evil.example", false, false, false, false },
        { " 127.0.0.1:4000", false, false, false, false },
        { "127.0.0.1:4000 ", false, false, false, false },
        { "http://127.0.0.1:4000", false, true, false, true },
        { "http://localhost:4000", false, true, false, true },
        { "http://LOCALHOST:4000", false, false, false, true },
        { "http://[::1]:4000", false, false, false, true },
        { "HTTP://localhost:4000", false, false, false, false },
        { "https://127.0.0.1:4000", false, false, false, false },
        { "ws://127.0.0.1:4000", false, false, false, false },
        { "http://127.0.0.1:4000/", false, false, false, false },
        { "http://127.0.0.1", false, false, false, false },
        { "http://localhost:4001", false, false, false, false },
        { "http://localhost.:4000", false, false, false, false },
        { "http://evil.example", false, false, false, false },
        { "http://evil.example:4000", false, false, false, false },
        { "http://user@127.0.0.1:4000", false, false, false, false },
        { "http://127.0.0.1:4000@evil.example", false, false, false, false },
        { "http://", false, false, false, false },
        { "null", false, false, false, false },
        { "", false, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(http::host_allowed(c.value, 4000, Ipv4), c.ipv4_host);
        EXPECT_EQ(http::origin_allowed(c.value, 4000, Ipv4), c.ipv4_origin);
        EXPECT_EQ(http::host_allowed(c.value, 4000, AnyCaseWithIpv6), c.any_host);
        EXPECT_EQ(http::origin_allowed(c.value, 4000, AnyCaseWithIpv6), c.any_origin);
    }
    // The port is the listener's, whatever it is.
    EXPECT_TRUE(http::host_allowed("127.0.0.1:65535", 65535, Ipv4));
    EXPECT_FALSE(http::host_allowed("127.0.0.1:65535", 4000, AnyCaseWithIpv6));
}
