#ifdef BRAMBLEYARD_TEST_BRIDGE

#include "bridge/bridge.h"

#include <gtest/gtest.h>

TEST(TestBridge, HostAndOriginMustNameTheListener)
{
    struct Case {
        const char* value;
        bool host, origin;
    };
    const Case cases[] = {
        { "127.0.0.1:4000", true, false },
        { "localhost:4000", true, false },
        { "http://127.0.0.1:4000", false, true },
        { "http://localhost:4000", false, true },
        { "127.0.0.1", false, false },
        { "127.0.0.1:4001", false, false },
        { "evil.example:4000", false, false },
        { "127.0.0.1:4000.evil.example", false, false },
        { "http://evil.example", false, false },
        { "https://127.0.0.1:4000", false, false },
        { "http://127.0.0.1:4000/", false, false },
        { "null", false, false },
        { "", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(bridge::host_allowed(c.value, 4000), c.host);
        EXPECT_EQ(bridge::origin_allowed(c.value, 4000), c.origin);
    }
}

TEST(TestBridge, TokenIsTheFirstPathSegment)
{
    const std::string token(64, 'a');
    struct Case {
        std::string target;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        { "/" + token + "/index.html", "/index.html" },
        { "/" + token + "/assets/a.js?v=1", "/assets/a.js" },
        { "/" + token + "/ipc", "/ipc" },
        { "/" + token, std::nullopt },
        { "/index.html", std::nullopt },
        { "/" + std::string(64, 'b') + "/index.html", std::nullopt },
        { "/x/" + token + "/index.html", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(bridge::asset_path(c.target, token), c.path);
    }
    EXPECT_EQ(bridge::asset_path("//index.html", ""), std::nullopt);
}

#endif
