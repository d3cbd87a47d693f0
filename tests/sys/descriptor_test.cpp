#include "sys/descriptor.h"

#include "core/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::string outcome(const Result<sys::UniqueFd>& opened)
{
    return opened ? std::string("ok") : opened.error();
}

TEST(Descriptor, FoldersAndNewFilesAreNeverReachedThroughALink)
{
    TempDir temp;
    temp.write("folder/old.txt", "old");
    temp.write("file.txt", "x");
    fs::create_symlink(temp.path / "folder", temp.path / "folder-link");
    fs::create_symlink(temp.path / "folder/old.txt", temp.path / "folder/file-link");
    fs::create_symlink(temp.path / "nowhere", temp.path / "folder/dangling");
    auto root = sys::open_folder(temp.path);
    ASSERT_TRUE(root) << root.error();

    struct Case {
        const char* name;
        Result<sys::UniqueFd> (*open)(int root);
        std::string expected;
    };
    const Case cases[] = {
        { "an existing folder", [](int at) { return sys::open_or_make_folder_at(at, "folder"); }, "ok" },
        { "a missing folder is made", [](int at) { return sys::open_or_make_folder_at(at, "made"); }, "ok" },
        // With O_DIRECTORY the system says a link is no folder.
        { "a link to a folder", [](int at) { return sys::open_or_make_folder_at(at, "folder-link"); },
            text::os_error(ENOTDIR) },
        { "a file in the folder's place", [](int at) { return sys::open_or_make_folder_at(at, "file.txt"); },
            text::os_error(ENOTDIR) },
        { "a new file", [](int at) { return sys::create_new_file_at(at, "new.txt", 0640); }, "ok" },
        { "a file already there", [](int at) { return sys::create_new_file_at(at, "file.txt", 0640); },
            text::os_error(EEXIST) },
        { "a link in the new file's place", [](int at) { return sys::create_new_file_at(at, "folder-link", 0640); },
            text::os_error(EEXIST) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.open(root->get())), c.expected);
    }
    EXPECT_TRUE(fs::is_directory(temp.path / "made"));
    struct stat info {};
    ASSERT_EQ(::stat((temp.path / "new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0600, 0600u);

    EXPECT_EQ(outcome(sys::open_folder(temp.path / "folder-link")), text::os_error(ENOTDIR));
    EXPECT_EQ(outcome(sys::open_folder(temp.path / "file.txt")), text::os_error(ENOTDIR));
    EXPECT_EQ(outcome(sys::open_folder(temp.path / "missing")), text::os_error(ENOENT));
    EXPECT_EQ(outcome(sys::open_truncated(temp.path / "folder/file-link", 0600)), text::os_error(ELOOP));
    EXPECT_EQ(outcome(sys::open_truncated(temp.path / "folder/dangling", 0600)), text::os_error(ELOOP));
    EXPECT_FALSE(fs::exists(temp.path / "nowhere"));
    EXPECT_EQ(temp.read("folder/old.txt"), "old");
}

TEST(Descriptor, PositionedWritesReadsSyncsAndClosesOfARealFile)
{
    TempDir temp;
    temp.write("data", "0123456789");
    auto file = sys::open_truncated(temp.path / "data", 0600);
    ASSERT_TRUE(file) << file.error();
    // Out of order and past a gap, as an archive's blocks may come; the gap reads as zeros.
    ASSERT_TRUE(sys::write_all_at(file->get(), 6, "world"));
    ASSERT_TRUE(sys::write_all_at(file->get(), 0, "hello"));
    ASSERT_TRUE(sys::sync_file(file->get()));
    ASSERT_TRUE(sys::close_checked(std::move(*file)));
    EXPECT_EQ(temp.read("data"), std::string("hello") + '\0' + "world");

    auto reader = sys::open_for_reading(temp.path / "data");
    ASSERT_TRUE(reader) << reader.error();
    std::string read;
    char buffer[4];
    for (;;) {
        auto length = sys::read_into(reader->get(), buffer, sizeof buffer);
        ASSERT_TRUE(length) << length.error();
        if (*length == 0)
            break;
        read.append(buffer, *length);
    }
    EXPECT_EQ(read, temp.read("data"));
    EXPECT_EQ(outcome(sys::open_for_reading(temp.path / "missing")), text::os_error(ENOENT));

    // A descriptor opened for reading refuses writes with the OS's text.
    EXPECT_EQ(sys::write_all_at(reader->get(), 0, "x").error(), text::os_error(EBADF));
    EXPECT_TRUE(sys::close_checked(std::move(*reader)));
    EXPECT_FALSE(*reader);
}

} // namespace
