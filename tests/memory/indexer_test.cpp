#include "memory/indexer.h"

#include "memory/manager.h"
#include "memory_fixture.h"
#include "support/scoped_env.h"
#include "sys/file.h"
#include "sys/process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using memory_test::MemoryFixture;
using memory_test::run_git;

struct Indexer : MemoryFixture {
    ScopedEnv env { { "GIT_CONFIG_NOSYSTEM", "1" }, { "GIT_CEILING_DIRECTORIES", temp.path.string() } };

    void write(const std::string& path, const std::string& content) { temp.write(fs::path("space") / path, content); }

    memory::RefreshReport refresh(const memory::MemoryManager& manager)
    {
        auto report = manager.refresh();
        EXPECT_TRUE(report) << report.error();
        if (!report)
            return {};
        EXPECT_EQ(report->scanned, report->indexed + report->unchanged + report->skipped);
        return *report;
    }

    std::string one(const std::string& sql)
    {
        auto found = rows(sql);
        return found.empty() ? "(none)" : found.front();
    }

    // Rows of the index that a pass may only touch when a file changed.
    std::vector<std::string> index_rows()
    {
        std::vector<std::string> all;
        for (const char* sql : { "SELECT * FROM files ORDER BY id", "SELECT * FROM symbols ORDER BY id",
                 "SELECT * FROM graph_nodes ORDER BY id",
                 "SELECT * FROM graph_edges WHERE kind<>'references' ORDER BY id",
                 "SELECT rowid,* FROM memory_fts ORDER BY rowid" })
            for (auto& row : rows(sql))
                all.push_back(row);
        return all;
    }

    // One full-text row per file and symbol node, and none for anything else.
    void expect_one_text_row_per_node()
    {
        EXPECT_EQ(one("SELECT count(*) FROM memory_fts"), one("SELECT count(*) FROM graph_nodes WHERE kind<>'module'"));
        EXPECT_EQ(one("SELECT count(DISTINCT node_id) FROM memory_fts"), one("SELECT count(*) FROM memory_fts"));
        EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE node_id NOT IN (SELECT id FROM graph_nodes)"), "0");
    }
};

struct Counts {
    std::uint64_t scanned, indexed, unchanged, removed, skipped;
};

void expect_counts(const memory::RefreshReport& report, const Counts& counts)
{
    EXPECT_EQ(report.scanned, counts.scanned);
    EXPECT_EQ(report.indexed, counts.indexed);
    EXPECT_EQ(report.unchanged, counts.unchanged);
    EXPECT_EQ(report.removed, counts.removed);
    EXPECT_EQ(report.skipped, counts.skipped);
}

TEST_F(Indexer, PassLifecycle)
{
    write("src/app.ts", "import { helper } from './util';\nexport function start() {\n  return helper();\n}\n");
    write("src/util.ts", "export function helper() {\n  return 1;\n}\n");
    write("README.md", "# Notes\n\nabout the app\n");
    auto manager = open_manager();
    manager.config.max_file_bytes = 200;

    SCOPED_TRACE("first");
    auto report = refresh(manager);
    expect_counts(report, { 3, 3, 0, 0, 0 });
    EXPECT_EQ(report.finished_at, 1000);
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='indexed_at'"), "1000");
    EXPECT_EQ(one("SELECT count(*) FROM graph_edges WHERE kind='references'"), "1");
    const std::string helper_id = one("SELECT id FROM symbols WHERE name='helper'");
    expect_one_text_row_per_node();

    SCOPED_TRACE("unchanged");
    const auto before = index_rows();
    memory_test::fixed_time = 2000;
    report = refresh(manager);
    expect_counts(report, { 3, 0, 3, 0, 0 });
    EXPECT_EQ(index_rows(), before);
    EXPECT_EQ(one("SELECT updated_at FROM graph_edges WHERE kind='references'"), "2000");
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='indexed_at'"), "2000");

    SCOPED_TRACE("modified");
    write("src/util.ts", "export function helper() {\n  return 1;\n}\nexport function other() {\n  return 2;\n}\n");
    report = refresh(manager);
    expect_counts(report, { 3, 1, 2, 0, 0 });
    EXPECT_EQ(one("SELECT id FROM symbols WHERE name='helper'"), helper_id);
    EXPECT_EQ(one("SELECT count(*) FROM symbols WHERE name='other'"), "1");
    EXPECT_EQ(one("SELECT size FROM files WHERE path='src/util.ts'"), std::to_string(temp.read("space/src/util.ts").size()));
    expect_one_text_row_per_node();

    SCOPED_TRACE("deleted");
    fs::remove(root / "src/util.ts");
    report = refresh(manager);
    expect_counts(report, { 2, 0, 2, 1, 0 });
    EXPECT_EQ(one("SELECT count(*) FROM symbols WHERE name IN ('helper','other')"), "0");
    EXPECT_EQ(one("SELECT count(*) FROM graph_edges WHERE kind='references'"), "0");
    EXPECT_EQ(one("SELECT count(*) FROM graph_nodes WHERE kind='module' AND title='./util'"), "1");
    expect_one_text_row_per_node();

    SCOPED_TRACE("moved");
    const std::string readme_id = one("SELECT id FROM files WHERE path='README.md'");
    fs::create_directories(root / "docs");
    fs::rename(root / "README.md", root / "docs/README.md");
    report = refresh(manager);
    expect_counts(report, { 2, 1, 1, 1, 0 });
    EXPECT_NE(one("SELECT id FROM files WHERE path='docs/README.md'"), readme_id);
    EXPECT_EQ(one("SELECT count(*) FROM graph_nodes WHERE id='" + readme_id + "'"), "0");
    expect_one_text_row_per_node();

    SCOPED_TRACE("grown past the limit");
    write("docs/README.md", "# Notes\n" + std::string(300, 'x') + "\n");
    report = refresh(manager);
    expect_counts(report, { 2, 0, 1, 1, 1 });
    EXPECT_EQ(one("SELECT count(*) FROM files WHERE path='docs/README.md'"), "0");

    SCOPED_TRACE("a secret line");
    write("src/app.ts", "export const GITHUB_AUTH_TOKEN = \"0123456789abcdef0123456789abcdef01234567\";\n");
    report = refresh(manager);
    expect_counts(report, { 2, 0, 0, 1, 2 });
    EXPECT_EQ(one("SELECT count(*) FROM files"), "0");
    EXPECT_EQ(one("SELECT count(*) FROM memory_fts"), "0");
}

// A pass reads again only the files whose status (size, times in nanoseconds, inode) differs
// from the one stored when their hash was taken; the counters and rows stay those of a pass that
// reads every file.
TEST_F(Indexer, FilesAreReadAgainWhenTheirStatusChanged)
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Passes a little after the files' times, so nothing is left to the same-tick rule.
    memory_test::fixed_time = now.count() + 100;
    write("a.txt", "one\n");
    write("b.txt", "bee\n");
    write("c.txt", "sea\n");
    auto manager = open_manager();
    expect_counts(refresh(manager), { 3, 3, 0, 0, 0 });
    const auto times_of = [&](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat((root / path).c_str(), &info), 0);
        return info;
    };
    // Gives `path` new bytes of the same size and puts its modification time back.
    const auto rewrite_keeping_time = [&](const std::string& path, const std::string& content, bool replace) {
        const struct stat before = times_of(path);
        const fs::path target = root / path, written = replace ? root / (path + ".new") : target;
        write(fs::relative(written, root), content);
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
        if (replace)
            fs::rename(written, target);
        const struct stat after = times_of(path);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        Counts counts;
        std::string contents; // of every stored file afterwards
    };
    const std::vector<Step> steps = {
        { "nothing", [] {}, { 3, 0, 3, 0, 0 }, "bee\n|one\n|sea\n" },
        { "same size, time put back, in place (the change time tells)", [&] { rewrite_keeping_time("a.txt", "two\n", false); },
            { 3, 1, 2, 0, 0 }, "bee\n|sea\n|two\n" },
        { "same size, time put back, another file moved over it (the inode tells)",
            [&] { rewrite_keeping_time("b.txt", "bay\n", true); }, { 3, 1, 2, 0, 0 }, "bay\n|sea\n|two\n" },
        { "touched only: read again, and unchanged", [&] { fs::last_write_time(root / "c.txt", fs::file_time_type::clock::now()); },
            { 3, 0, 3, 0, 0 }, "bay\n|sea\n|two\n" },
        { "one deleted, one added", [&] { fs::remove(root / "c.txt"); write("d.txt", "a longer one\n"); },
            { 3, 1, 2, 1, 0 }, "a longer one\n|bay\n|two\n" },
        { "the limit lowered below an unchanged file", [&] { manager.config.max_file_bytes = 8; }, { 3, 0, 2, 1, 1 },
            "bay\n|two\n" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const auto report = refresh(manager);
        expect_counts(report, step.counts);
        EXPECT_EQ(one("SELECT group_concat(content,'|') FROM (SELECT content FROM files ORDER BY content)"), step.contents);
        EXPECT_EQ(one("SELECT count(*) FROM file_stats"), one("SELECT count(*) FROM files"));
    }
}

// A file whose times lie within the same tick as the pass that took its stamp may have changed
// again after it was read, with nothing in its status to show it: such a file is read again.
TEST_F(Indexer, AFileChangedInTheTickOfItsPassIsReadAgain)
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    memory_test::fixed_time = now.count() + 100;
    write("a.txt", "one\n");
    write("b.txt", "bee\n");
    auto manager = open_manager();
    refresh(manager);
    struct Case {
        const char* name;
        std::int64_t checked_after_change; // seconds from the file's change to the pass that stored its stamp
        Counts counts;
    };
    // The stored stamp is made the new file's, as if the pass had read the old bytes in the tick
    // in which they were overwritten.
    const std::vector<Case> cases = {
        { "stored in the same second", 0, { 2, 1, 1, 0, 0 } },
        { "stored within the file system's step", 2, { 2, 1, 1, 0, 0 } },
        // The same stamp from a pass well after the change is trusted: the file is not read.
        { "stored well after", 100, { 2, 0, 2, 0, 0 } },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("a.txt", "ab" + std::to_string(round++) + "\n");
        struct stat info {};
        ASSERT_EQ(::stat((root / "a.txt").c_str(), &info), 0);
        const auto nanoseconds = [](const struct timespec& t) { return std::to_string(t.tv_sec * 1'000'000'000LL + t.tv_nsec); };
        exec("UPDATE file_stats SET size=" + std::to_string(info.st_size) + ",modified_ns=" + nanoseconds(info.st_mtim)
            + ",changed_ns=" + nanoseconds(info.st_ctim) + ",inode=" + std::to_string(info.st_ino)
            + ",checked_at=" + std::to_string(std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec) + c.checked_after_change)
            + " WHERE path='a.txt'");
        expect_counts(refresh(manager), c.counts);
    }
}

// After every step, the "references" edges a pass keeps or rebuilds equal those of a first pass
// over the same folder into a fresh database.
TEST_F(Indexer, ReferencesFollowEveryChange)
{
    struct Step {
        const char* name;
        std::vector<std::pair<std::string, std::string>> writes; // content "" removes the file
    };
    const Step steps[] = {
        { "first", { { "src/app.ts", "import './util';\nimport '../lib/x.js';\n" }, { "src/util.ts", "export const u = 1;\n" },
                       { "lib/x.js", "import '../src/app';\n" } } },
        { "unchanged", {} },
        { "an import dropped", { { "src/app.ts", "import '../lib/x.js';\n" } } },
        { "an import added", { { "src/util.ts", "import './app';\nexport const u = 2;\n" } } },
        { "a target appears for an unchanged file", { { "src/shared.ts", "export const s = 1;\n" },
                                                        { "src/b.ts", "import './shared';\nimport './later';\n" },
                                                        { "src/c.ts", "import './dep';\n" }, { "src/dep.ts", "export const d = 1;\n" },
                                                        { "src/dep/index.ts", "export const d = 2;\n" } } },
        { "a later target appears", { { "src/later/index.ts", "export const l = 1;\n" } } },
        { "a target removed, the next candidate takes over", { { "src/util.ts", "" }, { "src/dep.ts", "" } } },
        { "moved", { { "lib/x.js", "" }, { "lib/y.js", "import '../src/app';\n" } } },
        { "unchanged again", {} },
    };
    auto manager = open_manager();
    const std::string edges = "SELECT s.path||' -> '||t.path FROM graph_edges e JOIN files s ON s.id=e.source_id "
                              "JOIN files t ON t.id=e.target_id WHERE e.kind='references' ORDER BY 1";
    std::int64_t time = 1000;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (const auto& [path, content] : step.writes)
            if (content.empty())
                fs::remove(root / path);
            else
                write(path, content);
        // A rewritten edge comes back whole, as a newly inserted one would.
        exec("UPDATE graph_edges SET fresh=0,data='{\"stale\":1}' WHERE kind='references'");
        memory_test::fixed_time = ++time;
        refresh(manager);
        const auto kept = rows(edges);
        EXPECT_EQ(one("SELECT count(*) FROM graph_edges WHERE kind='references' AND (updated_at<>" + std::to_string(time)
                      + " OR fresh<>1 OR data<>'{}')"), "0");

        const fs::path kept_db = db_path;
        db_path = temp.path / "data" / "memory" / ("fresh-" + std::to_string(time) + ".sqlite");
        refresh(open_manager());
        EXPECT_EQ(kept, rows(edges));
        db_path = kept_db;
    }
    EXPECT_EQ(rows(edges), (std::vector<std::string> { "lib/y.js -> src/app.ts", "src/b.ts -> src/later/index.ts",
                               "src/b.ts -> src/shared.ts", "src/c.ts -> src/dep/index.ts" }));
}

TEST_F(Indexer, SkipsWhatThePathRulesExcludeOnEveryPass)
{
    write("src/a.ts", "export const a = 1;\n");
    write("node_modules/p/index.js", "module.exports = 1;\n");
    write("bin.dat", std::string("\0\1\2", 3));
    auto manager = open_manager();
    expect_counts(refresh(manager), { 3, 1, 0, 0, 2 });
    expect_counts(refresh(manager), { 3, 0, 1, 0, 2 });
}

TEST(IndexerResolve, ImportSpecifiers)
{
    struct Case {
        std::string name, importer, specifier;
        std::vector<std::string> stored;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        { "a file", "src/app.ts", "./util", { "src/util.ts", "src/util/index.ts" }, "src/util.ts" },
        { "an index", "src/app.ts", "./util", { "src/util/index.ts" }, "src/util/index.ts" },
        { "a parent folder", "src/app.ts", "../lib/x.js", { "lib/x.js", "lib/x.js.ts" }, "lib/x.js" },
        { "an extension takes no candidates", "src/app.ts", "../lib/x.js", { "lib/x.js.ts" }, std::nullopt },
        { "bare", "src/app.ts", "shared", { "shared.ts" }, std::nullopt },
        { "bare beside", "src/app.ts", "shared", { "src/shared.css" }, "src/shared.css" },
        { "a URL", "src/app.ts", "https://x.dev/a.js", { "src/https:/x.dev/a.js" }, std::nullopt },
        { "data", "src/app.ts", "data:text/javascript,1", { "src/data:text/javascript,1" }, std::nullopt },
        { "itself", "src/app.ts", "./app", { "src/app.ts" }, "src/app.ts" },
        { "a query", "src/Button.tsx", "./Button.css?inline", { "src/Button.css" }, "src/Button.css" },
        { "quotes and blanks", "a.ts", " \"./b\"#x", { "b.ts" }, "b.ts" },
        { "absolute", "a.ts", "/b", { "b.ts" }, std::nullopt },
        { "a hash", "a.ts", "#b", { "b.ts" }, std::nullopt },
        { "python relative", "pkg/a.py", ".models", { "pkg/models.py" }, std::nullopt },
        { "above the top", "a.ts", "../../b", { "b.ts" }, "b.ts" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unordered_map<std::string, std::string> ids;
        for (const auto& path : c.stored)
            ids.emplace(path, "id of " + path);
        EXPECT_EQ(memory::indexer::resolve_import(c.importer, c.specifier, ids), c.target);
    }
}

TEST_F(Indexer, NoReferenceToItself)
{
    write("src/app.ts", "import x from './app';\nimport y from './b';\n");
    write("src/b.ts", "export const y = 1;\n");
    auto manager = open_manager();
    refresh(manager);
    EXPECT_EQ(one("SELECT count(*) FROM graph_edges WHERE kind='references'"), "1");
}

TEST_F(Indexer, GitMetadata)
{
    write("a.txt", "one\n");
    run_git(root, { "init", "-q", "-b", "main" });
    run_git(root, { "add", "a.txt" });
    run_git(root, { "commit", "-q", "-m", "one" });
    auto manager = open_manager();
    refresh(manager);
    const std::string commit = one("SELECT value FROM metadata WHERE key='commit'");
    EXPECT_EQ(commit.size(), 40u);
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='branch'"), "main");
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='repository_root'"), fs::canonical(root).string());

    SCOPED_TRACE("detached");
    run_git(root, { "checkout", "-q", "--detach" });
    refresh(manager);
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='branch'"), "main");
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='commit'"), commit);

    SCOPED_TRACE("outside any repository");
    fs::remove_all(root / ".git");
    exec("UPDATE metadata SET value='kept' WHERE key IN ('branch','commit')");
    exec("UPDATE metadata SET value='" + manager.root_text() + "' WHERE key='repository_root'");
    refresh(manager);
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='branch'"), "kept");
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='commit'"), "kept");
    EXPECT_EQ(one("SELECT value FROM metadata WHERE key='repository_root'"), manager.root_text());
}

TEST_F(Indexer, DatabaseErrorMidPassChangesNothing)
{
    write("a.ts", "export const a = 1;\n");
    auto manager = open_manager();
    refresh(manager);
    write("a.ts", "export const a = 2;\n");
    write("b.ts", "export const b = 1;\n");
    write("c.ts", "export const c = 1;\n");
    exec("CREATE TRIGGER boom BEFORE INSERT ON files WHEN NEW.path='b.ts' BEGIN SELECT RAISE(ABORT,'boom'); END;");
    const auto before = dump();
    memory_test::fixed_time = 5000;
    auto report = manager.refresh();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "boom");
    EXPECT_EQ(dump(), before);
}

TEST_F(Indexer, CollidingAndForeignNamesAreNeverStored)
{
    write("a/b.ts", "export const slash = 1;\n");
    write("a\\b.ts", "export const backslash = 1;\n");
    write("bad\xff.ts", "export const bad = 1;\n");
    write("bad\xfe.ts", "export const worse = 1;\n");
    auto manager = open_manager();
    expect_counts(refresh(manager), { 4, 1, 0, 0, 3 });
    EXPECT_EQ(rows("SELECT path FROM files"), (std::vector<std::string> { "a/b.ts" }));
    EXPECT_EQ(one("SELECT content FROM files"), "export const slash = 1;\n");
}

TEST_F(Indexer, LinksAndPipesAreNotRead)
{
    write("a.ts", "export const a = 1;\n");
    temp.write("outside/secret.ts", "export const secret = 1;\n");
    fs::create_symlink(temp.path / "outside" / "secret.ts", root / "link.ts");
    fs::create_symlink(temp.path / "outside", root / "folder");
    ASSERT_EQ(::mkfifo((root / "x.ts").c_str(), 0600), 0);
    auto manager = open_manager();
    expect_counts(refresh(manager), { 1, 1, 0, 0, 0 });
    EXPECT_EQ(one("SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'secret'"), "0");
}

TEST(BoundedRead, RefusesLinksAndPipesAndStopsAtTheLimit)
{
    TempDir temp;
    temp.write("big", std::string(1000, 'x'));
    temp.write("small", "abc");
    fs::create_symlink(temp.path / "small", temp.path / "link");
    ASSERT_EQ(::mkfifo((temp.path / "pipe").c_str(), 0600), 0);
    const int folder = ::open(temp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    auto big = sys::read_regular_file_at(folder, "big", 100);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->over_limit);
    EXPECT_EQ(big->bytes.size(), 101u);
    auto small = sys::read_regular_file_at(folder, "small", 3);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->over_limit);
    EXPECT_EQ(small->bytes, "abc");
    EXPECT_TRUE(small->modified.has_value());
    EXPECT_FALSE(sys::read_regular_file_at(folder, "link", 100));
    EXPECT_FALSE(sys::read_regular_file_at(folder, "pipe", 100));
    ::close(folder);

    // By path: a file that says it is too large is not read; one that says nothing (a
    // pseudo-file taking reads of whole records only) is read up to the limit.
    auto refused = sys::read_regular_file_bounded(temp.path / "big", 100);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->over_limit);
    EXPECT_EQ(refused->size, 1000u);
    EXPECT_EQ(refused->bytes, "");
    auto through_link = sys::read_regular_file_bounded(temp.path / "link", 3);
    ASSERT_TRUE(through_link);
    EXPECT_EQ(through_link->bytes, "abc");
    auto pseudo = sys::read_regular_file_bounded("/proc/self/pagemap", 100);
    ASSERT_TRUE(pseudo) << pseudo.error();
    EXPECT_TRUE(pseudo->over_limit);
    EXPECT_EQ(pseudo->bytes.size(), 101u);
    EXPECT_FALSE(sys::read_regular_file_bounded(temp.path / "pipe", 100));
}

TEST_F(Indexer, AGrowingFileIsReadOnlyUpToTheLimit)
{
    write("grow.txt", "start\n");
    auto manager = open_manager();
    manager.config.max_file_bytes = 64 * 1024;
    std::atomic<bool> done { false };
    std::thread writer([&] {
        const int fd = ::open((root / "grow.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string chunk(4096, 'g');
        for (int written = 0; !done.load() && written < 2048; ++written)
            if (::write(fd, chunk.data(), chunk.size()) < 0)
                break;
        ::close(fd);
    });
    for (int i = 0; i < 5; ++i) {
        refresh(manager);
        for (const auto& row : rows("SELECT size, length(CAST(content AS BLOB)) FROM files"))
            EXPECT_EQ(row.substr(0, row.find('|')), row.substr(row.find('|') + 1));
        EXPECT_LE(std::stoull(one("SELECT coalesce(max(size),0) FROM files")), manager.config.max_file_bytes);
    }
    done = true;
    writer.join();
}

TEST_F(Indexer, FirstPassGrowsLinearly)
{
    auto steps_for = [&](int files) {
        TempDir space, data;
        for (int i = 0; i < files; ++i)
            space.write("d" + std::to_string(i % 17) + "/f" + std::to_string(i) + ".ts",
                "import { g } from '../d0/f0';\nexport function f" + std::to_string(i) + "(x: number) {\n  return x + "
                    + std::to_string(i) + ";\n}\nexport class C" + std::to_string(i) + " {}\n");
        auto manager = memory::MemoryManager::open(
            memory::MemoryConfig("space-" + std::to_string(files), space.path, data.path / "m.sqlite3"));
        EXPECT_TRUE(manager);
        memory_test::VmStepCounter::start();
        auto report = manager->refresh();
        const std::uint64_t steps = memory_test::VmStepCounter::stop();
        EXPECT_TRUE(report);
        EXPECT_EQ(report ? report->indexed : 0, static_cast<std::uint64_t>(files));
        return steps;
    };
    const std::uint64_t small = steps_for(100);
    const std::uint64_t large = steps_for(1000);
    EXPECT_LE(large, small * 11) << small << " then " << large;
}

// The memory of the process's anonymous mappings, from /proc/self/status.
long anonymous_kb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:"))
            return std::stol(line.substr(8));
    return -1;
}

// AddressSanitizer's allocator keeps freed memory in quarantine and gives nothing back on a trim.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZER_ALLOCATOR = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZER_ALLOCATOR = true;
#else
constexpr bool SANITIZER_ALLOCATOR = false;
#endif
#else
constexpr bool SANITIZER_ALLOCATOR = false;
#endif

// A pass frees its page cache and buffers when it ends, but the allocator keeps freed memory
// that lies between blocks still in use; the process keeps it unless the pass gives it back.
TEST(IndexerMemory, APassGivesBackWhatItTookWhenItEnds)
{
    if (SANITIZER_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer's allocator keeps what is freed";
    TempDir space, data;
    for (int i = 0; i < 300; ++i) {
        std::string body;
        for (int j = 0; j < 60; ++j)
            body += "export function f" + std::to_string(i) + "_" + std::to_string(j) + "(value: number): number { return value * "
                + std::to_string(j) + "; }\n";
        space.write("d" + std::to_string(i % 13) + "/f" + std::to_string(i) + ".ts", body);
    }
    auto manager = memory::MemoryManager::open(memory::MemoryConfig("space", space.path, data.path / "m.sqlite3"));
    ASSERT_TRUE(manager) << manager.error();
    const long before = anonymous_kb();
    auto report = manager->refresh();
    const long after = anonymous_kb();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->indexed, 300u);
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 12 * 1024) << "kept " << (after - before) / 1024 << " MiB";
}

} // namespace
