#include "spaces/spaces.h"
#include "spaces/target.h"

#include "store/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace spaces;

Pane split_of(std::string id, Pane first, Pane second, double ratio = 0.5)
{
    Pane pane;
    pane.is_split = true;
    pane.id = std::move(id);
    pane.direction = "h";
    pane.ratio = ratio;
    pane.children = { std::move(first), std::move(second) };
    return pane;
}

TEST(PaneTree, SplitRemoveAndIds)
{
    const Pane single = Pane::terminal("t1");
    const Pane at_single = single.split("t1", "h", "t9");
    ASSERT_TRUE(at_single.is_split);
    EXPECT_TRUE(at_single.id.starts_with("split-"));
    EXPECT_EQ(at_single.direction, "h");
    EXPECT_EQ(at_single.ratio, 0.5);
    EXPECT_EQ(at_single.terminal_ids(), (std::vector<std::string> { "t1", "t9" }));

    const Pane nested = split_of("s1", split_of("s2", Pane::terminal("t1"), Pane::terminal("t2")), Pane::terminal("t3"));
    EXPECT_EQ(nested.terminal_ids(), (std::vector<std::string> { "t1", "t2", "t3" }));

    // At a split's id the whole split becomes the first half.
    const Pane at_split = nested.split("s2", "v", "t9");
    EXPECT_EQ(at_split.terminal_ids(), (std::vector<std::string> { "t1", "t2", "t9", "t3" }));
    ASSERT_EQ(at_split.children.size(), 2u);
    ASSERT_EQ(at_split.children[0].children.size(), 2u);
    EXPECT_EQ(to_json(at_split.children[0].children[0]), to_json(nested.children[0]));
    EXPECT_EQ(at_split.children[0].direction, "v");

    // The second subtree is searched too.
    EXPECT_EQ(nested.split("t3", "h", "t9").terminal_ids(), (std::vector<std::string> { "t1", "t2", "t3", "t9" }));
    EXPECT_EQ(to_json(nested.split("nope", "h", "t9")), to_json(nested));

    const Pane inner = split_of("s2", Pane::terminal("t2"), Pane::terminal("t3"), 0.3);
    const auto removed = split_of("s1", Pane::terminal("t1"), inner).remove("t1");
    ASSERT_TRUE(removed);
    EXPECT_EQ(to_json(*removed), to_json(inner));

    EXPECT_FALSE(single.remove("t1"));
    EXPECT_EQ(nested.remove("t2")->terminal_ids(), (std::vector<std::string> { "t1", "t3" }));
}

TEST(PaneTree, ReadsAndWritesTheStoredForm)
{
    const Json stored = Json::parse(
        R"({"type":"split","id":"s","direction":"x","ratio":0.25,"extra":1,"first":{"type":"terminal","id":"a"},"second":{"id":"b","type":"terminal"}})");
    const auto pane = parse_pane(stored);
    ASSERT_TRUE(pane) << pane.error();
    EXPECT_EQ(to_json(*pane).dump(),
        R"({"type":"split","id":"s","direction":"x","ratio":0.25,"first":{"type":"terminal","id":"a"},"second":{"type":"terminal","id":"b"}})");

    const struct {
        const char* text;
        const char* error;
    } BAD[] = {
        { R"({"type":"tab","id":"a"})", "unknown variant `tab`, expected one of `terminal`, `split`" },
        { R"({"type":"terminal"})", "missing field `id`" },
        { R"({"type":"split","id":"s","direction":"h","ratio":"1","first":{},"second":{}})",
            "invalid type: string \"1\", expected f64" },
    };
    for (const auto& bad : BAD) {
        const auto read = parse_pane(Json::parse(bad.text));
        ASSERT_FALSE(read) << bad.text;
        EXPECT_EQ(read.error(), bad.error) << bad.text;
    }
}

TEST(Spaces, AreReadStrictly)
{
    TempDir temp;
    const auto data = temp.path / "data";
    EXPECT_TRUE(read_spaces(data)->empty());
    ASSERT_TRUE(store::save_store(data, SPACES_KEY, R"([{"id":"a","name":"A","hue":1.5,"pinned":true,"workdir":null,"x":1}])"));
    auto list = read_spaces(data);
    ASSERT_TRUE(list);
    EXPECT_EQ(to_json(list->at(0)).dump(),
        R"({"id":"a","name":"A","hue":1.5,"pinned":true,"defaultUrl":null,"workdir":null,"iconDataUrl":null})");
    ASSERT_TRUE(store::save_store(data, SPACES_KEY, R"([{"id":"a","name":"A","hue":1,"pinned":true},{"id":"b","name":"B","hue":1}])"));
    const auto broken = read_spaces(data);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "missing field `pinned`");
}

TEST(Spaces, TheLenientReaderSkipsWhatDoesNotRead)
{
    TempDir temp;
    const auto data = temp.path / "data";
    EXPECT_TRUE(space_folders(data).empty());
    EXPECT_EQ(folder(SharedState(data), "a"), std::nullopt);
    // Elements without both texts are skipped; the first element of an id decides its folder.
    ASSERT_TRUE(store::save_store(data, SPACES_KEY,
        R"([{"id":"a","workdir":"/a"},7,{"id":"b"},{"id":"c","workdir":5},{"id":"b","workdir":"/b2"},{"id":"d","workdir":"/d","hue":"x"}])"));
    const auto folders = space_folders(data);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].id + folders[0].workdir, "a/a");
    EXPECT_EQ(folders[1].id + folders[1].workdir, "b/b2");
    EXPECT_EQ(folders[2].id + folders[2].workdir, "d/d");
    EXPECT_EQ(folder(SharedState(data), "a"), std::optional<std::string>("/a"));
    EXPECT_EQ(folder(SharedState(data), "b"), std::nullopt);
    EXPECT_EQ(folder(SharedState(data), "d"), std::optional<std::string>("/d"));
    // The strict reader refuses the same list.
    EXPECT_FALSE(read_spaces(data));
    ASSERT_TRUE(store::save_store(data, SPACES_KEY, "{not json"));
    EXPECT_TRUE(space_folders(data).empty());
}

TEST(Spaces, StoreValues)
{
    TempDir temp;
    const auto data = temp.path / "data";
    ASSERT_TRUE(save_text(data, "k", "  a \"quoted\"\n"));
    EXPECT_EQ(*load_text(data, "k"), std::optional<std::string>("  a \"quoted\"\n"));
    EXPECT_EQ(*load_text(data, "never"), std::nullopt);
    const auto bad = load_text(data, "bad key");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid store key");
    ASSERT_TRUE(remove_key(data, "k"));
    ASSERT_TRUE(remove_key(data, "k"));
    const auto layout = read_layout(data, "a");
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error(), NO_LAYOUT);
}

} // namespace
