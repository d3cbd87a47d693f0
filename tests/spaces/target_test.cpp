#include "spaces/target.h"

#include "store/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace spaces;

constexpr std::string_view LIST = R"([{"id":"a","name":"A","hue":1,"pinned":false,"workdir":"/a"},
    {"id":"b","name":"B","hue":1,"pinned":false}])";

TEST(Resolver, AnIdNeedsAListThatReadsTheActiveSpaceDoesNot)
{
    struct Case {
        const char* name;
        std::optional<std::string_view> list; // none: never stored
        std::optional<std::string_view> active;
        std::optional<std::string> given;
        Result<std::string> expected;
    };
    const Case cases[] = {
        // The rest of the rule is held by the agents' workspace tests.
        { "an id with no list stored", std::nullopt, "\"a\"", "a", fail("Workspace 'a' does not exist") },
        { "a list that does not read fails an explicit id", R"([{"id":"a"}])", "\"a\"", "a",
            fail("missing field `name`") },
        { "the active space whatever the list holds", "{broken", "\"b\"", std::nullopt, std::string("b") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const auto data = temp.path / "data";
        if (c.list)
            ASSERT_TRUE(store::save_store(data, SPACES_KEY, *c.list));
        if (c.active)
            ASSERT_TRUE(store::save_store(data, ACTIVE_SPACE_KEY, *c.active));
        const SharedState state(data);
        const auto resolved = resolve_space(state, c.given);
        ASSERT_EQ(resolved.has_value(), c.expected.has_value()) << (resolved ? *resolved : resolved.error());
        if (resolved)
            EXPECT_EQ(*resolved, *c.expected);
        else
            EXPECT_EQ(resolved.error(), c.expected.error());
    }
}

TEST(Resolver, ACallSeesTheStateItFirstRead)
{
    TempDir temp;
    const auto data = temp.path / "data";
    ASSERT_TRUE(store::save_store(data, SPACES_KEY, LIST));
    ASSERT_TRUE(store::save_store(data, ACTIVE_SPACE_KEY, "\"a\""));
    const SharedState state(data);
    ASSERT_EQ(resolve_space(state, std::nullopt).value_or(""), "a");
    EXPECT_EQ(*workdir(state, "a"), std::optional<std::string>("/a"));

    // The page writes meanwhile: this call goes on with what it read, the next one sees the write.
    ASSERT_TRUE(store::save_store(data, SPACES_KEY, R"([{"id":"c","name":"C","hue":1,"pinned":false,"workdir":"/c"}])"));
    ASSERT_TRUE(store::save_store(data, ACTIVE_SPACE_KEY, "\"c\""));
    EXPECT_EQ(resolve_space(state, std::nullopt).value_or(""), "a");
    EXPECT_EQ(resolve_space(state, "a").value_or(""), "a");
    EXPECT_EQ(folder(state, "a"), std::optional<std::string>("/a"));
    EXPECT_EQ(*workdir(state, "c"), std::nullopt);

    const SharedState next(data);
    EXPECT_EQ(resolve_space(next, std::nullopt).value_or(""), "c");
    EXPECT_EQ(folder(next, "c"), std::optional<std::string>("/c"));
    EXPECT_FALSE(resolve_space(next, "a"));
}

TEST(Resolver, ReadingCreatesNothingOnDisk)
{
    TempDir temp;
    const auto data = temp.path / "data";
    const SharedState state(data);
    EXPECT_FALSE(resolve_space(state, "a"));
    EXPECT_FALSE(resolve_space(state, std::nullopt));
    EXPECT_TRUE(state.spaces()->empty());
    EXPECT_TRUE(state.elements().empty());
    EXPECT_EQ(folder(state, "a"), std::nullopt);
    EXPECT_EQ(*workdir(state, "a"), std::nullopt);
    EXPECT_EQ(*load_json(data, SPACES_KEY), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(data));
}

} // namespace
