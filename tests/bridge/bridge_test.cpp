#ifdef BRAMBLEYARD_TEST_BRIDGE

#include "bridge/bridge.h"

#include <gtest/gtest.h>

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
