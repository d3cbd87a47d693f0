#include "core/lanes.h"

#include <gtest/gtest.h>

TEST(LaneKeys, OverlapIsOneDomainAndAPathOnTheSameLine)
{
    struct Case {
        lanes::Lane a, b;
        bool overlap;
    };
    const Case cases[] = {
        { { "path", "/a" }, { "path", "/a" }, true },
        { { "path", "/a" }, { "path", "/a/b/c" }, true },
        { { "path", "/a/b" }, { "path", "/a" }, true },
        { { "path", "/" }, { "path", "/a" }, true },
        { { "path", "" }, { "path", "/a" }, true },
        { { "path", "/a" }, { "path", "/ab" }, false },
        { { "path", "/a/b" }, { "path", "/a/c" }, false },
        { { "path", "/a" }, { "memory", "/a" }, false },
        { { "memory", "" }, { "memory", "s" }, true },
        { { "memory", "s" }, { "memory", "s2" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.domain + ":" + c.a.key + " / " + c.b.domain + ":" + c.b.key);
        EXPECT_EQ(lanes::overlaps(c.a, c.b), c.overlap);
        EXPECT_EQ(lanes::overlaps(c.b, c.a), c.overlap);
    }
}

TEST(LaneKeys, OneFolderHasOneKey)
{
    struct Case {
        lanes::Lane lane, expected;
    };
    const Case cases[] = {
        { lanes::path_lane("/work/repo/"), { "path", "/work/repo" } },
        { lanes::path_lane("/work/./repo/sub/.."), { "path", "/work/repo" } },
        { lanes::path_lane("/"), { "path", "/" } },
        { lanes::path_lane(""), { "path", "" } },
        { lanes::space_lane(" s1\t"), { "memory", "s1" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.key);
        EXPECT_EQ(c.lane.domain, c.expected.domain);
        EXPECT_EQ(c.lane.key, c.expected.key);
    }
}
