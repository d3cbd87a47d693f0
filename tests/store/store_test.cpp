#include "store/store.h"

#include "shell/headless.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace {

struct StoreFixture : ::testing::Test {
    TempDir temp;
    std::filesystem::path data = temp.path / "data" / "com.tq.brambleyard-desktop";
    shell::HeadlessApp app { data };
    Installed installed { app };
};

using Store = StoreFixture;

} // namespace

TEST_F(Store, ReadsOneKey)
{
    ASSERT_TRUE(store::save_store(data, "brambleyard-spaces", "[1]"));
    struct Case {
        const char* key;
        std::optional<std::string> value;
        const char* error; // empty: no error
    };
    const Case cases[] = {
        { "brambleyard-spaces", "[1]", "" },
        { "never-saved", std::nullopt, "" },
        { "../spaces", std::nullopt, "Invalid store key" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto loaded = store::load_store(data, c.key);
        if (*c.error) {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), c.error);
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(*loaded, c.value);
    }
    temp.write(data / "store" / "bad.json", "\xff");
    const auto bad = store::load_store(data, "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

TEST_F(Store, KeyRule)
{
    struct Case {
        const char* key;
        bool valid;
    };
    const Case cases[] = {
        { "brambleyard-spaces", true },
        { "brambleyard-layout-0f8fad5b-d9cb-469f-a165-70867728950e", true },
        { "A_z-09", true },
        { "", false },
        { "a.b", false },
        { "a/b", false },
        { "..", false },
        { "a b", false },
        { "caf\xC3\xA9", false },
        { "key\n", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(store::is_valid_key(c.key), c.valid);
        auto saved = store::save_store(data, c.key, "1");
        auto app_data = store::save_app_data(data, c.key, "1");
        EXPECT_EQ(saved.has_value(), c.valid);
        EXPECT_EQ(app_data.has_value(), c.valid);
        if (!c.valid) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), "Invalid store key");
            ASSERT_FALSE(app_data);
            EXPECT_EQ(app_data.error(), "Invalid store key");
            const auto loaded = store::load_app_data(data, c.key);
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), "Invalid store key");
            const auto deleted = store::delete_store(data, c.key);
            ASSERT_FALSE(deleted);
            EXPECT_EQ(deleted.error(), "Invalid store key");
        }
    }
    // Invalid keys never wrote anything: only the valid ones are listed.
    EXPECT_EQ(store::load_all_store(data)->size(), 3u);
}

TEST_F(Store, SavedValuesComeBackByteForByte)
{
    const std::string values[] = {
        R"([{"id":"a","name":"Work"}])",
        "not json at all",
        "",
        "line\nfeed\r\nand trailing blank ",
        "\xF0\x9F\x8C\xB1 sprout",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(store::save_store(data, "k", value));
        EXPECT_EQ(temp.read(data / "store" / "k.json"), value);
        auto listed = store::load_all_store(data);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0], store::Entry("k", value));
        ASSERT_TRUE(store::save_app_data(data, "flag", value));
        EXPECT_EQ(*store::load_app_data(data, "flag"), std::optional<std::string>(value));
    }
}

TEST_F(Store, FirstStartHasNothingAndCreatesFoldersOnWrite)
{
    EXPECT_TRUE(store::load_all_store(data)->empty());
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_EQ(*store::load_app_data(data, "stt-history"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(data));

    // Deleting a key never saved succeeds and leaves the store folder behind.
    EXPECT_TRUE(store::delete_store(data, "never-saved"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "store"));

    EXPECT_TRUE(store::save_app_data(data, "brambleyard-sound-notifications", "true"));
    EXPECT_EQ(temp.read(data / "brambleyard-sound-notifications.dat"), "true");

    ASSERT_TRUE(store::save_store(data, "gone", "1"));
    ASSERT_TRUE(store::delete_store(data, "gone"));
    EXPECT_TRUE(store::load_all_store(data)->empty());
}

TEST_F(Store, ListingRules)
{
    temp.write(data / "store" / "kept.json", "1");
    temp.write(data / "store" / "a.b.json", "2");
    temp.write(data / "store" / "notes.txt", "x");
    temp.write(data / "store" / "upper.JSON", "x");
    temp.write(data / "store" / ".json", "x");
    temp.write(data / "store" / "bad-bytes.json", "\xFF\xFE");
    temp.write(data / "store" / "na\xFFme.json", "x");
    std::filesystem::create_directories(data / "store" / "folder.json");
    temp.write(data / "store" / ".kept.json.123-0.tmp", "x");

    auto listed = store::load_all_store(data);
    ASSERT_TRUE(listed);
    std::sort(listed->begin(), listed->end());
    const std::vector<store::Entry> expected { { "a.b", "2" }, { "kept", "1" } };
    EXPECT_EQ(*listed, expected);
}

TEST_F(Store, AppDataThatIsNotUtf8IsAnError)
{
    temp.write(data / "stt-history.dat", "\xC3\x28");
    auto loaded = store::load_app_data(data, "stt-history");
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().empty());
}

TEST_F(Store, ErrorsCarryTheOsText)
{
    // The data folder is a file, so the store folder cannot be created under it.
    temp.write(data, "in the way");
    auto saved = store::save_store(data, "k", "1");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST_F(Store, ReaderNeverSeesATornValue)
{
    const std::string old_value(400000, 'a');
    const std::string new_value(600000, 'b');
    ASSERT_TRUE(store::save_store(data, "big", old_value));
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::thread reader([&] {
        while (!done) {
            auto listed = store::load_all_store(data);
            if (!listed || listed->size() != 1)
                ++torn;
            else if ((*listed)[0].second != old_value && (*listed)[0].second != new_value)
                ++torn;
        }
    });
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(store::save_store(data, "big", i % 2 ? old_value : new_value));
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(Store, CommandsAnswerThroughTheDispatcher)
{
    ASSERT_TRUE(invoke(app, "save_store", { { "key", "brambleyard-spaces" }, { "value", "[]" } }));
    EXPECT_EQ(value_of(invoke(app, "load_all_store")), Json::parse(R"([["brambleyard-spaces","[]"]])"));
    EXPECT_EQ(value_of(invoke(app, "load_app_data", { { "key", "missing" } })), Json(nullptr));
    ASSERT_TRUE(invoke(app, "save_app_data", { { "key", "x" }, { "value", " v " } }));
    EXPECT_EQ(value_of(invoke(app, "load_app_data", { { "key", "x" } })), Json(" v "));
    EXPECT_EQ(invoke(app, "save_store", { { "key", "../x" }, { "value", "1" } }).error(), "Invalid store key");
    EXPECT_EQ(value_of(invoke(app, "delete_store", { { "key", "brambleyard-spaces" } })), Json(nullptr));
    EXPECT_EQ(value_of(invoke(app, "load_all_store")), Json::array());
}
