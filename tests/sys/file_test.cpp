#include "sys/file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The read, which must answer at once whatever stands at the path: a pipe that held it is
// released after the deadline, so a regression fails instead of hanging the run.
Result<std::optional<std::string>> read_without_waiting(const fs::path& path, std::uint64_t limit)
{
    auto read = std::async(std::launch::async, [&] { return sys::read_other_program_file(path, limit); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waited on " << path;
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ::close(writer);
    }
    return read.get();
}

TEST(OtherProgramsFiles, OnlyRegularFilesUpToTheLimitAreRead)
{
    struct Case {
        const char* name;
        void (*make)(const TempDir& dir, const fs::path& path);
        std::uint64_t limit;
        std::optional<std::string> bytes; // nullopt with an empty error: missing
        std::string error;
    };
    const Case cases[] = {
        { "a regular file", [](const TempDir& dir, const fs::path&) { dir.write("file", "{\"a\": 1}\n"); }, 64, "{\"a\": 1}\n", "" },
        { "through a link", [](const TempDir& dir, const fs::path& path) {
             dir.write("target", "linked");
             fs::create_symlink(dir.path / "target", path);
         },
            64, "linked", "" },
        { "missing", [](const TempDir&, const fs::path&) {}, 64, std::nullopt, "" },
        { "exactly the limit", [](const TempDir& dir, const fs::path&) { dir.write("file", std::string(16, 'x')); }, 16,
            std::string(16, 'x'), "" },
        { "one byte past the limit", [](const TempDir& dir, const fs::path&) { dir.write("file", std::string(17, 'x')); }, 16,
            std::nullopt, "File is too large (more than 16 bytes)" },
        // Refused by its size, before a byte is read.
        { "a sparse file of 2 GiB", [](const TempDir&, const fs::path& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
             ASSERT_EQ(::ftruncate(fd, off_t(2) << 30), 0);
             ::close(fd);
         },
            std::uint64_t(256) << 20, std::nullopt, "File is too large (more than 256 MiB)" },
        // A pseudo-file reports no size: the bytes read count.
        { "a link to a pseudo-file", [](const TempDir&, const fs::path& path) { fs::create_symlink("/proc/self/maps", path); },
            16, std::nullopt, "File is too large (more than 16 bytes)" },
        { "a link to /dev/zero", [](const TempDir&, const fs::path& path) { fs::create_symlink("/dev/zero", path); }, 64,
            std::nullopt, "Not a regular file" },
        { "a FIFO", [](const TempDir&, const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, 64, std::nullopt,
            "Not a regular file" },
        { "a link to a FIFO", [](const TempDir& dir, const fs::path& path) {
             ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
             fs::create_symlink(dir.path / "pipe", path);
         },
            64, std::nullopt, "Not a regular file" },
        { "a folder", [](const TempDir&, const fs::path& path) { fs::create_directory(path); }, 64, std::nullopt,
            "Is a directory (os error 21)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path / "file";
        c.make(dir, path);
        const auto read = read_without_waiting(path, c.limit);
        if (!c.error.empty()) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.bytes);
    }
}

} // namespace
