#include "memory/change_watch.h"

#include "memory/manager.h"
#include "memory_fixture.h"
#include "support/scoped_env.h"
#include "support/shared_mapping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace watch_test {

namespace fs = std::filesystem;
using memory_test::MemoryFixture;
using memory_test::run_git;

// Rewrites a file in place, keeping its inode: through a second link outside the space, no
// watch of the space's folders hears of it.
void rewrite(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Passes with the system clock, and git's config and global excludes file in the temporary folder.
struct WatchedSpace : MemoryFixture {
    ScopedEnv env { { "GIT_CONFIG_NOSYSTEM", "1" }, { "GIT_CEILING_DIRECTORIES", temp.path.string() },
        { "HOME", (temp.path / "home").string() }, { "XDG_CONFIG_HOME", (temp.path / "xdg").string() } };

    void SetUp() override
    {
        MemoryFixture::SetUp();
        memory_test::fixed_time = 0;
        fs::create_directories(temp.path / "home");
        fs::create_directories(temp.path / "xdg" / "git");
        fs::create_directories(temp.path / "outside");
    }

    void write(const std::string& path, const std::string& content) { temp.write(fs::path("space") / path, content); }

    memory::MemoryManager open_at(const fs::path& database)
    {
        auto manager = memory::MemoryManager::open(memory::MemoryConfig("space-1", root, database));
        EXPECT_TRUE(manager) << manager.error();
        return manager ? *manager : memory::MemoryManager { memory::MemoryConfig("space-1", root, database) };
    }

    static memory::RefreshReport refresh(const memory::MemoryManager& manager,
        memory::StatusCheck check = memory::StatusCheck::Due)
    {
        auto report = manager.refresh(check);
        EXPECT_TRUE(report) << report.error();
        return report ? *report : memory::RefreshReport {};
    }

    // A moment well after the files were written, for a pass to trust their status, as it does
    // once a space has settled.
    static std::int64_t settled_time()
    {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::seconds>(now).count() + 10;
    }

    static std::string stored_content(const fs::path& database, const std::string& path)
    {
        auto db = memory::database::open(database);
        EXPECT_TRUE(db);
        auto statement = db ? memory::sql::Statement::prepare(*db, "SELECT content FROM files WHERE path=?1")
                            : Result<memory::sql::Statement>(fail("no database"));
        if (!statement)
            return "";
        statement->bind(1, path);
        return statement->step().value_or(false) ? MemoryFixture::row_text(*statement) : "";
    }
};

std::string counts(const memory::RefreshReport& report)
{
    return std::to_string(report.scanned) + " scanned, " + std::to_string(report.indexed) + " indexed, "
        + std::to_string(report.unchanged) + " unchanged, " + std::to_string(report.removed) + " removed, "
        + std::to_string(report.skipped) + " skipped";
}

TEST_F(WatchedSpace, AnUnchangedFolderIsNotWalkedAgain)
{
    struct Case {
        const char* name;
        bool repository;
        bool database_inside; // the memory database lies in the space's folder
    };
    const Case cases[] = {
        { "a plain folder", false, false },
        { "a repository", true, false },
        { "a repository holding the database", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root / "src");
        write("src/a.ts", "export const a = 1;\n");
        write("b.ts", "import { a } from './src/a';\n");
        write("binary.bin", std::string("\0\1\2", 3));
        fs::create_hard_link(root / "b.ts", temp.path / "outside" / "b.ts");
        if (c.repository) {
            write(".gitignore", "ignored/\n");
            run_git(root, { "init", "-q", "-b", "main" });
            run_git(root, { "add", "-A" });
            run_git(root, { "commit", "-q", "-m", "one" });
        }
        const fs::path database = c.database_inside ? root / "ignored" / "space.sqlite" : temp.path / c.name / "space.sqlite";
        fs::create_directories(database.parent_path());
        auto manager = open_at(database);
        SharedMapping mapping(root / "src" / "a.ts");
        memory_test::fixed_time = settled_time();
        const auto first = refresh(manager);
        ASSERT_EQ(first.indexed, c.repository ? 3u : 2u);

        // Within minutes of the last look at every file's status only a walk finds this; b.ts,
        // with its name outside, is looked at and found as it was.
        mapping.write("export const a = 7;\n");
        memory_test::fixed_time = first.finished_at + 5;
        auto again = manager.refresh();
        memory_test::fixed_time = 0;
        ASSERT_TRUE(again) << again.error();
        // What a walk would not report: the changed file is still the one stored.
        EXPECT_EQ(counts(*again), std::to_string(first.scanned) + " scanned, 0 indexed, "
                + std::to_string(first.indexed + first.unchanged) + " unchanged, 0 removed, "
                + std::to_string(first.skipped) + " skipped");
        EXPECT_EQ(again->finished_at, first.finished_at + 5);
        auto db = memory::database::open(database);
        ASSERT_TRUE(db);
        auto value = [&](const std::string& sql) {
            auto statement = memory::sql::Statement::prepare(*db, sql);
            EXPECT_TRUE(statement && statement->step().value_or(false));
            return statement ? MemoryFixture::row_text(*statement) : "";
        };
        EXPECT_EQ(value("SELECT count(*) FROM graph_edges WHERE kind='references'"), "1");
        // What an unchanged pass writes: its time, and each reference found again.
        EXPECT_EQ(value("SELECT value FROM metadata WHERE key='indexed_at'"), std::to_string(first.finished_at + 5));
        EXPECT_EQ(value("SELECT updated_at FROM graph_edges WHERE kind='references'"), std::to_string(first.finished_at + 5));
        EXPECT_EQ(value("SELECT content FROM files WHERE path='src/a.ts'"), "export const a = 1;\n");

        SCOPED_TRACE("another pass over the same database");
        memory_test::fixed_time = first.finished_at + 7;
        auto other = open_at(database);
        EXPECT_EQ(refresh(other).indexed, 1u);
        memory_test::fixed_time = 0;
        EXPECT_EQ(refresh(manager).indexed, 0u);
        EXPECT_EQ(value("SELECT content FROM files WHERE path='src/a.ts'"), "export const a = 7;\n");
        fs::remove(temp.path / "outside" / "b.ts");
    }
}

TEST_F(WatchedSpace, AFolderThatCannotBeWatchedMeansWalks)
{
    // Deeper than a path can name: the walk goes down folder by folder, a watch needs the path.
    const auto name = [](int i) { return std::string(250, static_cast<char>('a' + i)); };
    std::vector<int> folders { ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    for (int i = 0; i < 20 && folders.back() >= 0; ++i) {
        ASSERT_EQ(::mkdirat(folders.back(), name(i).c_str(), 0755), 0);
        folders.push_back(::openat(folders.back(), name(i).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ASSERT_GE(folders.back(), 0);
    // Removed from the inside out: a path to the inner ones is too long for the temporary folder's removal.
    struct Remove {
        std::vector<int>& folders;
        std::function<std::string(int)> name;
        ~Remove()
        {
            for (int i = static_cast<int>(folders.size()) - 1; i > 0; --i) {
                ::close(folders[i]);
                ::unlinkat(folders[i - 1], name(i - 1).c_str(), AT_REMOVEDIR);
            }
            ::close(folders[0]);
        }
    } remove { folders, name };
    write("b.ts", "export const b = 1;\n");
    SharedMapping mapping(root / "b.ts");
    auto manager = open_at(db_path);
    EXPECT_EQ(refresh(manager).indexed, 1u);
    mapping.write("export const b = 2;\n");
    EXPECT_EQ(refresh(manager).indexed, 1u);
}

// A pass whose walk had an error (a folder it could not open) does not know what it missed, so
// the next pass walks again, and finds a change that no watch hears of.
TEST_F(WatchedSpace, APassAfterAWalkWithErrorsWalksAgain)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder (ctest runs this as an unprivileged user)";
    write("a.ts", "export const a = 1;\n");
    write("locked/x.ts", "export const x = 1;\n");
    fs::permissions(root / "locked", fs::perms::none);
    // Unlocked whatever happens: the temporary folder could not be removed otherwise.
    struct Unlock {
        fs::path folder;
        ~Unlock() { fs::permissions(folder, fs::perms::owner_all); }
    } unlock { root / "locked" };
    SharedMapping mapping(root / "a.ts");
    auto manager = open_at(db_path);
    memory_test::fixed_time = settled_time();
    const auto first = refresh(manager);
    EXPECT_EQ(counts(first), "1 scanned, 1 indexed, 0 unchanged, 0 removed, 1 skipped");

    mapping.write("export const a = 7;\n");
    memory_test::fixed_time = first.finished_at + 5;
    EXPECT_EQ(counts(refresh(manager)), "1 scanned, 1 indexed, 0 unchanged, 0 removed, 1 skipped");
    memory_test::fixed_time = 0;
    EXPECT_EQ(stored_content(db_path, "a.ts"), "export const a = 7;\n");
}

// Writes that reach no watch of the space's folders: through a file's other name outside the
// space, and through a shared memory mapping. An answer from the last pass looks at the status of
// the files with other names each time, and at every file's every few minutes or when one with
// other names changed in the tick of the pass; a refresh asked for looks at every file's.
TEST_F(WatchedSpace, ChangesNoWatchSeesAreFound)
{
    struct Case {
        const char* name;
        bool linked;        // b.ts has a second name outside the space
        const char* mapped; // the file written through a shared mapping; else b.ts through its name outside
        memory::StatusCheck check;
        std::int64_t later; // seconds after the first pass
        bool settled = true; // the first pass runs well after the files were written, else at once
    };
    using memory::StatusCheck;
    const Case cases[] = {
        { "through the name outside", true, nullptr, StatusCheck::Due, 5 },
        { "through the name outside, asked for", true, nullptr, StatusCheck::Every, 5 },
        { "through a mapping of a file with a name outside", true, "b.ts", StatusCheck::Due, 5 },
        { "through a mapping, asked for", false, "b.ts", StatusCheck::Every, 5 },
        { "through a mapping, minutes later", false, "b.ts", StatusCheck::Due, 180 },
        { "through a mapping, a file with a name outside just written", true, "a.ts", StatusCheck::Due, 5, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        fs::remove(temp.path / "outside" / "b.ts");
        write("a.ts", "export const a = 1;\n");
        write("b.ts", "export const b = 1;\n");
        if (c.linked)
            fs::create_hard_link(root / "b.ts", temp.path / "outside" / "b.ts");
        const fs::path database = temp.path / c.name / "space.sqlite";
        auto manager = open_at(database);
        std::optional<SharedMapping> mapping;
        if (c.mapped)
            mapping.emplace(root / c.mapped);
        memory_test::fixed_time = c.settled ? settled_time() : settled_time() - 10;
        const auto first = refresh(manager);
        ASSERT_EQ(first.indexed, 2u);

        const std::string changed = c.mapped ? c.mapped : "b.ts";
        if (mapping)
            mapping->write("export const x = 2;\n");
        else
            rewrite(temp.path / "outside" / "b.ts", "export const x = 2;\n");
        memory_test::fixed_time = first.finished_at + c.later;
        const auto again = refresh(manager, c.check);
        EXPECT_EQ(counts(again), "2 scanned, 1 indexed, 1 unchanged, 0 removed, 0 skipped");
        EXPECT_EQ(stored_content(database, changed), "export const x = 2;\n");
        // Found once: the answer after it is the last pass's again.
        memory_test::fixed_time = first.finished_at + c.later + 1;
        EXPECT_EQ(refresh(manager, c.check).indexed, 0u);
    }
    memory_test::fixed_time = 0;
}

// Each change, seen by a space's manager that keeps its watch exactly as by a pass of a new
// manager into a database of its own.
TEST_F(WatchedSpace, EveryChangeIsSeenAsAWalkSeesIt)
{
    write("a.ts", "export const a = 1;\n");
    write("b.ts", "import { a } from './a';\n");
    write(".gitignore", "*.log\n");
    write("kept.log", "log\n");
    run_git(root, { "init", "-q", "-b", "main" });
    run_git(root, { "add", "-A" });
    run_git(root, { "commit", "-q", "-m", "one" });
    write("dropped.txt", "dropped\n");
    const fs::path watched_database = temp.path / "watched" / "space.sqlite";
    const fs::path walked_database = temp.path / "walked" / "space.sqlite";
    auto watched = open_at(watched_database);
    refresh(watched);
    refresh(open_at(walked_database));

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    std::optional<memory::MemoryManager> smaller_files;
    const Case cases[] = {
        { "nothing", [] {} },
        { "a file written", [&] { write("a.ts", "export const a = 2;\n"); } },
        { "a file made", [&] { write("c.ts", "export const c = 3;\n"); } },
        { "a file removed", [&] { fs::remove(root / "c.ts"); } },
        { "a file renamed", [&] { fs::rename(root / "b.ts", root / "d.ts"); } },
        { "a folder made, then a file in it", [&] {
             fs::create_directories(root / "lib");
             write("lib/e.ts", "export const e = 5;\n");
         } },
        { "a file in a new folder written", [&] { write("lib/e.ts", "export const e = 6;\n"); } },
        { "the ignore file edited", [&] { write(".gitignore", "*.log\ndropped.txt\n"); } },
        { "an ignored file added to git", [&] { run_git(root, { "add", "-f", "dropped.txt" }); } },
        { "a commit", [&] { run_git(root, { "commit", "-q", "-m", "two" }); } },
        { "another branch", [&] { run_git(root, { "checkout", "-q", "-b", "other" }); } },
        { "the global excludes file written", [&] { temp.write("xdg/git/ignore", "e.ts\n"); } },
        { "the global excludes file removed", [&] { fs::remove(temp.path / "xdg" / "git" / "ignore"); } },
        { "the user's git config naming another excludes file", [&] {
             temp.write("elsewhere-ignore", "d.ts\n");
             temp.write("home/.gitconfig", "[core]\n\texcludesFile = " + (temp.path / "elsewhere-ignore").string() + "\n");
         } },
        { "that file written", [&] { temp.write("elsewhere-ignore", "*.ts\n"); } },
        { "the size limit lowered", [&] {
             write("large.ts", std::string(70 * 1024, 'x') + "\n");
             refresh(watched);
             refresh(open_at(walked_database));
             memory::MemoryManager copy = watched; // the same watch
             copy.config.max_file_bytes = 64 * 1024;
             smaller_files = copy;
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        auto walked_manager = open_at(walked_database);
        if (smaller_files)
            walked_manager.config.max_file_bytes = smaller_files->config.max_file_bytes;
        const auto from_watch = refresh(smaller_files ? *smaller_files : watched);
        const auto from_walk = refresh(walked_manager);
        EXPECT_EQ(counts(from_watch), counts(from_walk));
        for (const char* sql : { "SELECT path,content_hash FROM files ORDER BY path",
                 "SELECT key,value FROM metadata WHERE key IN ('branch','commit') ORDER BY key",
                 "SELECT source_id,target_id FROM graph_edges ORDER BY id" }) {
            std::vector<std::string> both[2];
            for (int i = 0; i < 2; ++i) {
                auto db = memory::database::open(i == 0 ? watched_database : walked_database);
                ASSERT_TRUE(db);
                auto statement = memory::sql::Statement::prepare(*db, sql);
                ASSERT_TRUE(statement);
                while (statement->step().value_or(false))
                    both[i].push_back(MemoryFixture::row_text(*statement));
            }
            EXPECT_EQ(both[0], both[1]) << sql;
        }
    }
}

} // namespace watch_test
