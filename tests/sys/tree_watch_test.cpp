#include "sys/tree_watch.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;

TEST(TreeWatch, ReportsChangesButNotReads)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> action;
        bool changed;
    };
    const Case cases[] = {
        { "nothing", [](const TempDir&) {}, false },
        { "a file read", [](const TempDir& temp) { (void)temp.read("folder/a.txt"); }, false },
        { "a folder listed", [](const TempDir& temp) { (void)fs::directory_iterator(temp.path / "folder"); }, false },
        { "a file written", [](const TempDir& temp) { temp.write("folder/a.txt", "two\n"); }, true },
        { "a file made", [](const TempDir& temp) { temp.write("folder/b.txt", "b\n"); }, true },
        { "a file renamed", [](const TempDir& temp) { fs::rename(temp.path / "folder/b.txt", temp.path / "folder/c.txt"); }, true },
        { "a file's mode changed", [](const TempDir& temp) {
             fs::permissions(temp.path / "folder/c.txt", fs::perms::owner_read);
         }, true },
        { "a file removed", [](const TempDir& temp) { fs::remove(temp.path / "folder/c.txt"); }, true },
        { "a file made beside the folder", [](const TempDir& temp) { temp.write("beside.txt", "x\n"); }, false },
        { "a name passed over", [](const TempDir& temp) { temp.write("folder/passed.db", "x\n"); }, false },
        { "the folder moved", [](const TempDir& temp) { fs::rename(temp.path / "folder", temp.path / "moved"); }, true },
    };
    TempDir temp;
    temp.write("folder/a.txt", "one\n");
    auto watch = sys::TreeWatch::open();
    ASSERT_TRUE(watch) << watch.error();
    auto by_path = watch->add_folder((temp.path / "folder").string());
    ASSERT_TRUE(by_path) << by_path.error();
    auto again = watch->add_folder((temp.path / "folder" / ".").string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *by_path) << "the same folder";
    const auto passed_over = [&](int number, std::string_view name) { return number == *by_path && name == "passed.db"; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.action(temp);
        EXPECT_EQ(watch->drain(passed_over), c.changed);
        EXPECT_FALSE(watch->drain(passed_over)) << "drained";
    }
    EXPECT_FALSE(watch->add_folder((temp.path / "beside.txt").string())) << "not a folder";
    fs::create_symlink(temp.path / "moved", temp.path / "link");
    EXPECT_FALSE(watch->add_folder((temp.path / "link").string())) << "a link";
}

} // namespace
