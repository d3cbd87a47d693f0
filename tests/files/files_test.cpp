#include "files/files.h"

#include "shell/headless.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <fcntl.h>
#include <future>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a tree from lines: "dir/" is a folder, "link -> target" a symbolic link, else a file.
void build_tree(const fs::path& root, const std::vector<std::string>& lines)
{
    for (const auto& line : lines) {
        const auto arrow = line.find(" -> ");
        if (arrow != std::string::npos) {
            const fs::path link = root / line.substr(0, arrow);
            fs::create_directories(link.parent_path());
            fs::create_symlink(line.substr(arrow + 4), link);
        } else if (line.ends_with('/')) {
            fs::create_directories(root / line);
        } else {
            fs::create_directories((root / line).parent_path());
            std::ofstream(root / line) << "x";
        }
    }
}

std::vector<std::string> names_of(const std::vector<files::FsEntry>& entries)
{
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name + (entry.is_dir ? "/" : ""));
    return names;
}

std::vector<std::string> rels_of(const std::vector<files::FileMatch>& matches)
{
    std::vector<std::string> rels;
    for (const auto& match : matches)
        rels.push_back(match.rel);
    return rels;
}

// The value, or the error text marked as such, so expectations fit in one table column.
std::string outcome(const Result<std::string>& result)
{
    return result ? *result : "error: " + result.error();
}

std::string outcome(const Result<void>& result)
{
    return result ? "ok" : "error: " + result.error();
}

} // namespace

TEST(Files, ListingOrderAndIgnoredNames)
{
    struct Case {
        const char* name;
        std::vector<std::string> tree;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        { "folders first, then lower-cased names", { "b.txt", "A", "a.txt", "src/", "Lib/" },
            { "Lib/", "src/", "A", "a.txt", "b.txt" } },
        { "a prefix sorts first", { "abc", "ab", "a" }, { "a", "ab", "abc" } },
        { "non-ASCII sorts by code point of its lower case", { "\xC3\x89mile", "zed", "Apple" },
            { "Apple", "zed", "\xC3\x89mile" } },
        { "ignored names are exact and case-sensitive",
            { "node_modules/", ".git/", "dist/", "target/", ".DS_Store", "Thumbs.db", "Node_Modules/", ".github/",
                ".env", "outer" },
            { ".github/", "Node_Modules/", ".env", "outer" } },
        { "a link to a folder is not a folder", { "real/", "alias -> real", "zz/" }, { "real/", "zz/", "alias" } },
        { "a dangling link is still listed", { "gone -> nowhere" }, { "gone" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        build_tree(temp.path, c.tree);
        auto entries = files::read_dir(temp.path);
        ASSERT_TRUE(entries) << entries.error();
        EXPECT_EQ(names_of(*entries), c.listed);
        for (const auto& entry : *entries)
            EXPECT_EQ(entry.path, (temp.path / entry.name).string());
    }
}

TEST(Files, ListingErrorsAreOsTexts)
{
    TempDir temp;
    temp.write("plain", "x");
    const auto missing = files::read_dir(temp.path / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    const auto plain = files::read_dir(temp.path / "plain");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Not a directory (os error 20)");
}

TEST(Files, CommandsAnswerInWireForm)
{
    TempDir temp;
    shell::HeadlessApp app { temp.path / "data" };
    Installed installed { app };
    temp.write("tree/src/Main.ts", "let x = 1;\n");
    fs::create_directories(temp.path / "tree" / "docs");

    auto listed = invoke(app, "read_dir", { { "path", (temp.path / "tree").string() + "/" } });
    ASSERT_TRUE(listed) << listed.error();
    const std::string tree = (temp.path / "tree").string();
    EXPECT_EQ(listed->dump(), R"([{"name":"docs","path":")" + tree + R"(/docs","is_dir":true},)"
            + R"({"name":"src","path":")" + tree + R"(/src","is_dir":true}])");

    auto found = invoke(app, "search_files", { { "root", tree }, { "query", "main" } });
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->dump(), R"([{"name":"Main.ts","path":")" + tree + R"(/src/Main.ts","rel":"src/Main.ts"}])");

    const std::string file = tree + "/src/Main.ts";
    ASSERT_TRUE(invoke(app, "write_file", { { "path", file }, { "content", "saved\r\n" } }));
    EXPECT_EQ(value_of(invoke(app, "read_file", { { "path", file } })), Json("saved\r\n"));
}

TEST(Files, Search)
{
    TempDir temp;
    build_tree(temp.path,
        { "src/main.ts", "src/main/index.ts", "src/util.ts", "README.md", "Node_Modules/pkg/main.js",
            "node_modules/dep/main.js", ".git/main", "docs/\xC3\x89mile.md", "linked -> src", "loop/back -> ..",
            "loop/inner/deep.txt", "main/" });
    const fs::path root = temp.path;
    struct Case {
        const char* name;
        fs::path root;
        std::string query;
        std::optional<std::uint64_t> limit;
        std::vector<std::string> rels;
    };
    const Case cases[] = {
        { "blank query", root, " \t ", std::nullopt, {} },
        { "limit of zero", root, "main", 0, {} },
        { "path matches in any case", root, "SRC/Main", std::nullopt, { "src/main.ts", "src/main/index.ts" } },
        { "folders are never hits but are searched", root, "main", std::nullopt,
            { "Node_Modules/pkg/main.js", "src/main.ts", "src/main/index.ts" } },
        { "query is trimmed", root, "  readme ", std::nullopt, { "README.md" } },
        { "a link to a folder is a hit and is not walked", root, "linked", std::nullopt, { "linked" } },
        { "a link back up ends the walk", root, "loop", std::nullopt, { "loop/back", "loop/inner/deep.txt" } },
        { "Unicode lower-casing", root, "\xC3\x89MILE", std::nullopt, { "docs/\xC3\x89mile.md" } },
        { "a missing root gives nothing", root / "missing", "main", std::nullopt, {} },
        { "limit cuts the walk: the root's files come first", root, ".md", 1, { "README.md" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = files::search_files(c.root, c.query, c.limit);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(rels_of(*found), c.rels);
    }
}

TEST(Files, SearchCutsAtTwoHundredAfterWalkingFolderByFolder)
{
    TempDir temp;
    std::set<std::string> top;
    for (int i = 0; i < 150; ++i) {
        const std::string name = "hit-" + std::to_string(i) + ".txt";
        temp.write(name, "");
        temp.write("sub/" + name, "");
        top.insert(name);
    }
    const auto matches = *files::search_files(temp.path, "HIT", std::nullopt);
    ASSERT_EQ(matches.size(), 200u);
    const auto rels = rels_of(matches);
    EXPECT_TRUE(std::is_sorted(rels.begin(), rels.end()));
    // Every entry of a folder is examined before any subfolder: all 150 of the root come first.
    std::set<std::string> found_top;
    for (const auto& rel : rels) {
        if (!rel.starts_with("sub/"))
            found_top.insert(rel);
    }
    EXPECT_EQ(found_top, top);
    EXPECT_EQ(std::set<std::string>(rels.begin(), rels.end()).size(), 200u);
}

TEST(Files, ReadFileTexts)
{
    TempDir temp;
    temp.write("plain.txt", "caf\xC3\xA9 \xF0\x9F\x8C\xB1\r\n");
    temp.write("empty", "");
    temp.write("latin1.txt", "caf\xE9");
    temp.write("cut.txt", "ok \xF0\x9F\x8C");
    fs::create_directories(temp.path / "folder");
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        { "plain.txt", "caf\xC3\xA9 \xF0\x9F\x8C\xB1\r\n" },
        { "empty", "" },
        { "latin1.txt", "error: stream did not contain valid UTF-8" },
        { "cut.txt", "error: stream did not contain valid UTF-8" },
        { "folder", "error: Is a directory (os error 21)" },
        { "missing", "error: No such file or directory (os error 2)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(files::read_file(temp.path / c.name)), c.expected);
    }
}

// The editor cannot show more than this, and a pseudo-file such as /proc/self/pagemap never
// ends: a whole read of it would take all memory.
TEST(Files, ReadFileStopsAtTheLimit)
{
    TempDir temp;
    const auto sized = [&](const std::string& name, std::uint64_t size) {
        temp.write(name, "");
        fs::resize_file(temp.path / name, size);
        return temp.path / name;
    };
    const auto at_limit = files::read_file(sized("at-limit", files::MAX_READ_BYTES));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->size(), files::MAX_READ_BYTES);
    struct Case {
        const char* name;
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        { "one byte too many", sized("over", files::MAX_READ_BYTES + 1),
            "File is too large to open (52428801 bytes; the editor opens files up to 50 MiB)" },
        { "sparse 2 GiB", sized("huge", 2ull << 30),
            "File is too large to open (2147483648 bytes; the editor opens files up to 50 MiB)" },
        { "pseudo-file without a size", "/proc/self/pagemap",
            "File is too large to open (more than 52428800 bytes; the editor opens files up to 50 MiB)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(files::read_file(c.path)), "error: " + c.error);
    }
    // Small pseudo-files still read whole.
    auto status = files::read_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(status->find("Pid:"), std::string::npos);
}

// A relative path would name something in the program's own working directory.
TEST(Files, RelativePathsAreRefused)
{
    TempDir temp;
    shell::HeadlessApp app { temp.path / "data" };
    Installed installed { app };
    const auto cwd = fs::current_path();
    struct Case {
        const char* command;
        Json arguments;
        std::string error;
    };
    const Case cases[] = {
        { "write_file", { { "path", "--help" }, { "content", "x" } }, "Path must be absolute: --help" },
        { "read_file", { { "path", "--help" } }, "Path must be absolute: --help" },
        { "read_file", { { "path", "" } }, "Path must be absolute: " },
        { "read_dir", { { "path", "." } }, "Path must be absolute: ." },
        { "read_dir", { { "path", "src/" } }, "Path must be absolute: src/" },
        { "search_files", { { "root", "src" }, { "query", "main" } }, "Path must be absolute: src" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments.dump());
        auto result = invoke(app, c.command, c.arguments);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(cwd / "--help"));
}

TEST(Files, PipesAreRefusedWithoutBlocking)
{
    TempDir temp;
    const fs::path fifo = temp.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [&] { return files::read_file(fifo); });
    auto written = std::async(std::launch::async, [&] { return files::write_file(fifo, "data"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const bool read_done = read.wait_until(deadline) == std::future_status::ready;
    const bool write_done = written.wait_until(deadline) == std::future_status::ready;
    if (!read_done || !write_done) {
        // Release whatever blocked so the futures can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ::close(writer);
        ::close(reader);
    }
    EXPECT_TRUE(read_done);
    EXPECT_TRUE(write_done);
    const auto read_result = read.get();
    const auto write_result = written.get();
    ASSERT_FALSE(read_result);
    EXPECT_EQ(read_result.error(), "Not a regular file");
    ASSERT_FALSE(write_result);
    EXPECT_EQ(write_result.error(), "Not a regular file");
}

TEST(Files, WriteFileRewritesInPlace)
{
    TempDir temp;
    temp.write("long.txt", "a much longer original text");
    const fs::path script = temp.path / "run.sh";
    temp.write("run.sh", "#!/bin/sh\n");
    fs::permissions(script, fs::perms(0755));
    fs::create_symlink("long.txt", temp.path / "alias");
    fs::create_directories(temp.path / "folder");

    struct Case {
        const char* name;
        fs::path target;
        std::string content;
        const char* expected;
    };
    const Case cases[] = {
        { "new file", temp.path / "new.txt", "fresh", "ok" },
        { "shorter text drops the old tail", temp.path / "long.txt", "short", "ok" },
        { "through a link", temp.path / "alias", "via link", "ok" },
        { "keeps the mode", script, "#!/bin/sh\necho hi\n", "ok" },
        { "missing folder", temp.path / "nowhere" / "x.txt", "x", "error: No such file or directory (os error 2)" },
        { "a folder", temp.path / "folder", "x", "error: Is a directory (os error 21)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(files::write_file(c.target, c.content)), c.expected);
        if (std::string_view(c.expected) == "ok") {
            EXPECT_EQ(outcome(files::read_file(c.target)), c.content);
        }
    }
    EXPECT_TRUE(fs::is_symlink(temp.path / "alias"));
    EXPECT_EQ(temp.read("long.txt"), "via link");
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0755));
}

TEST(Files, NormPath)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        { "C:\\Users\\Me\\Proj\\\\", "c:/users/me/proj" },
        { "/Home/Dev/Project/", "/home/dev/project" },
        { "///", "" },
        { "", "" },
        { "/Users/\xC3\x89VA", "/users/\xC3\xA9va" },
        // Final sigma: a capital sigma at a word's end lowers to the final form.
        { "/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "/\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82" },
        // Dotted capital I lowers to i with a combining dot.
        { "/\xC4\xB0stanbul", "/i\xCC\x87stanbul" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(files::norm_path(c.input), c.expected);
    }
}
