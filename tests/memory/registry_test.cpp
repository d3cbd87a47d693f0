#include "memory/registry.h"

#include "kanban/kanban.h"
#include "memory/database.h"
#include "memory/graph.h"
#include "memory/mirror.h"
#include "memory/ui.h"
#include "support/processes.h"
#include "support/shared_mapping.h"
#include "support/workbench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

namespace fs = std::filesystem;

std::atomic<std::int64_t> clock_now { 1000 };
std::int64_t test_clock() { return clock_now.load(); }

struct Registry : ::testing::Test {
    WorkbenchScratch scratch;
    shell::HeadlessApp& app = scratch.app;
    workbench::Workbench& bench = scratch.bench;
    fs::path folder = scratch.temp.path / "space";
    std::mutex events_mutex; // guards events
    std::vector<Json> events;
    int sink = 0;
    memory::Clock previous_clock = nullptr;

    void SetUp() override
    {
        fs::create_directories(folder);
        clock_now = 1000;
        previous_clock = memory::set_clock(&test_clock);
        sink = app.add_event_sink([this](std::string_view name, const Json& payload) {
            if (name != "memory-updated")
                return;
            std::lock_guard lock(events_mutex);
            events.push_back(payload);
        });
    }
    void TearDown() override
    {
        // No refresh thread may outlive the registry.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(bench.memory.indexing_mutex);
            return bench.memory.indexing.empty();
        }, std::chrono::seconds(60)));
        app.remove_event_sink(sink);
        memory::set_clock(previous_clock);
    }

    std::vector<Json> received()
    {
        std::lock_guard lock(events_mutex);
        return events;
    }

    void write_spaces(const Json& list) { scratch.temp.write("data/store/brambleyard-spaces.json", list.dump()); }

    Json call(const std::string& command, Json arguments = Json::object())
    {
        return value_of(invoke(app, command, std::move(arguments)));
    }
};

TEST_F(Registry, ResolvingErrorsInTheirOrder)
{
    scratch.temp.write("plain-file", "");
    write_spaces(Json::array({ { { "id", "has" }, { "workdir", folder.string() } }, { { "id", "nofolder" } },
        { { "id", "numbered" }, { "workdir", 5 } }, { { "id", "a/b" } } }));
    struct Case {
        std::string name;
        std::string space_id;
        std::optional<std::string> workdir;
        std::string error; // empty: resolves
    };
    const std::string file = (scratch.temp.path / "plain-file").string();
    const std::vector<Case> cases = {
        { "not in the list", "missing", std::nullopt, "Workspace 'missing' has no folder" },
        { "no workdir key", "nofolder", std::nullopt, "Workspace 'nofolder' has no folder" },
        { "a number for workdir", "numbered", std::nullopt, "Workspace 'numbered' has no folder" },
        { "the list uses the id as received", " has", std::nullopt, "Workspace ' has' has no folder" },
        { "empty id without a workdir", "", std::nullopt, "Workspace '' has no folder" },
        { "a slash without a workdir", "a/b", std::nullopt, "Workspace 'a/b' has no folder" },
        { "empty id", "", folder.string(), "Invalid workspace ID" },
        { "a slash", "a/b", folder.string(), "Invalid workspace ID" },
        { "empty workdir", "ok", "", "Invalid workspace folder: No such file or directory (os error 2)" },
        { "missing folder", "ok", (folder / "nope").string(), "Invalid workspace folder: No such file or directory (os error 2)" },
        { "a file", "ok", file, "Workspace path is not a directory" },
        { "from the list", "has", std::nullopt, "" },
        { "blanks around the id", " padded\t", folder.string(), "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = memory::manager_for_space(bench, c.space_id, c.workdir);
        if (c.error.empty())
            EXPECT_TRUE(manager) << manager.error();
        else
            EXPECT_EQ(manager ? "resolved" : manager.error(), c.error);
    }
    EXPECT_TRUE(fs::exists(scratch.data / "memory" / "padded.sqlite3"));
    EXPECT_TRUE(fs::exists(scratch.data / "memory" / "has.sqlite3"));
}

TEST_F(Registry, ALinkAndItsTargetShareOneManager)
{
    fs::create_symlink(folder, scratch.temp.path / "link");
    ASSERT_TRUE(memory::manager_for_space(bench, "s", folder.string()));
    ASSERT_TRUE(memory::manager_for_space(bench, "s", (scratch.temp.path / "link").string()));
    std::lock_guard lock(bench.memory.managers_mutex);
    EXPECT_EQ(bench.memory.managers.size(), 1u);
}

TEST_F(Registry, SettingsFile)
{
    struct Case {
        std::string name;
        std::optional<std::string> file;
        Json expected;
    };
    const Json defaults = { { "enabled", true }, { "automaticIndexing", true }, { "sessionMemory", true },
        { "maxFileSizeKb", 1024 } };
    Json disabled = defaults;
    disabled["enabled"] = false;
    const std::vector<Case> cases = {
        { "missing", std::nullopt, defaults },
        { "only enabled", R"({"enabled":false})", disabled },
        { "other keys ignored", R"({"enabled":false,"theme":"dark"})", disabled },
        { "negative size", R"({"enabled":false,"maxFileSizeKb":-1})", defaults },
        { "fractional size", R"({"maxFileSizeKb":1.5})", defaults },
        { "a key twice", R"({"enabled":false,"enabled":false})", defaults },
        { "wrong type", R"({"enabled":"no"})", defaults },
        { "not an object", "[]", defaults },
        { "torn", R"({"enabled":fal)", defaults },
        { "all four", R"({"enabled":false,"automaticIndexing":false,"sessionMemory":false,"maxFileSizeKb":7})",
            { { "enabled", false }, { "automaticIndexing", false }, { "sessionMemory", false }, { "maxFileSizeKb", 7 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scratch.data / "brymemory-settings.json");
        if (c.file)
            scratch.temp.write("data/brymemory-settings.json", *c.file);
        EXPECT_EQ(call("memory_get_settings").dump(), c.expected.dump());
    }
}

TEST_F(Registry, UpdatedSettingsAreStoredAsGivenAndClampedForNewManagers)
{
    struct Case {
        std::uint64_t kb;
        std::uint64_t limit;
    };
    for (const Case& c : { Case { 0, 65536 }, Case { 100000, 10485760 }, Case { 512, 524288 } }) {
        SCOPED_TRACE(c.kb);
        ASSERT_TRUE(memory::manager_for_space(bench, "s", folder.string()));
        Json settings = { { "maxFileSizeKb", c.kb } };
        EXPECT_EQ(call("memory_update_settings", { { "settings", settings } })["maxFileSizeKb"], c.kb);
        EXPECT_EQ(scratch.temp.read("data/brymemory-settings.json"),
            "{\n  \"enabled\": true,\n  \"automaticIndexing\": true,\n  \"sessionMemory\": true,\n  \"maxFileSizeKb\": "
                + std::to_string(c.kb) + "\n}");
        auto manager = memory::manager_for_space(bench, "s", folder.string());
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->config.max_file_bytes, c.limit);
    }
}

TEST_F(Registry, TwoQuickRefreshesStartOneThread)
{
    scratch.temp.write("space/a.ts", "export function a() {}\n");
    const Json space = { { "spaceId", "s" }, { "workdir", folder.string() } };
    EXPECT_EQ(call("memory_status", space)["state"], "empty");
    auto manager = memory::manager_for_space(bench, "s", folder.string());
    ASSERT_TRUE(manager);
    {
        // The pass waits on the write lock held here, so the second request finds it running.
        auto db = memory::database::open(manager->config.db_path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(memory::sql::exec(*db, "BEGIN IMMEDIATE"));
        EXPECT_EQ(call("memory_refresh", space), Json(nullptr));
        EXPECT_EQ(call("memory_refresh", space), Json(nullptr));
        EXPECT_TRUE(memory::is_indexing(bench.memory, "s"));
        EXPECT_EQ(error_of(invoke(app, "memory_clear")), "Wait for BRYMemory indexing to finish before clearing all memory");
        ASSERT_TRUE(memory::sql::exec(*db, "COMMIT"));
    }
    ASSERT_TRUE(eventually([&] { return received().size() >= 2 && !memory::is_indexing(bench.memory, "s"); }));
    const auto seen = received();
    ASSERT_EQ(seen.size(), 2u);
    // The pass announced its start before it waited for the lock, then its end.
    EXPECT_EQ(seen[0].dump(), R"({"indexing":true,"spaceId":"s"})");
    EXPECT_EQ(seen[1].dump(), R"({"error":null,"result":{"finishedAt":1000,"indexed":1,"removed":0,"scanned":1,)"
                              R"("skipped":0,"unchanged":0},"spaceId":"s"})");
    const Json status = call("memory_status", space);
    EXPECT_EQ(status["state"], "ready");
    EXPECT_EQ(status["indexedFiles"], 1);
    EXPECT_EQ(status["lastIndexedAt"], 1000000);
}

// A write through a shared memory mapping reaches no watch and shows only in the file's status,
// which a refresh asked for looks at for every stored file.
TEST_F(Registry, ARefreshAskedForLooksAtEveryFile)
{
    scratch.temp.write("space/a.ts", "export const a = 1;\n");
    SharedMapping mapping(folder / "a.ts");
    const Json space = { { "spaceId", "s" }, { "workdir", folder.string() } };
    EXPECT_EQ(call("memory_refresh", space), Json(nullptr));
    ASSERT_TRUE(eventually([&] { return received().size() == 2 && !memory::is_indexing(bench.memory, "s"); }));
    EXPECT_EQ(received()[1]["result"]["indexed"], 1);
    mapping.write("export const a = 7;\n");
    clock_now = 1005;
    EXPECT_EQ(call("memory_refresh", space), Json(nullptr));
    ASSERT_TRUE(eventually([&] { return received().size() == 4 && !memory::is_indexing(bench.memory, "s"); }));
    EXPECT_EQ(received()[3]["result"]["indexed"], 1);
    auto manager = memory::manager_for_space(bench, "s", folder.string());
    ASSERT_TRUE(manager);
    auto db = memory::database::open(manager->config.db_path);
    ASSERT_TRUE(db);
    auto content = memory::sql::Statement::prepare(*db, "SELECT content FROM files WHERE path='a.ts'");
    ASSERT_TRUE(content && content->step().value_or(false));
    EXPECT_EQ(content->text(0).value_or(""), "export const a = 7;\n");
}

TEST_F(Registry, EnsureIndexFollowsTheSettings)
{
    const Json space = { { "spaceId", "s" }, { "workdir", folder.string() } };
    scratch.temp.write("data/brymemory-settings.json", R"({"automaticIndexing":false})");
    EXPECT_EQ(call("memory_ensure_index", space), Json(nullptr));
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(call("memory_status", space)["state"], "empty");
    fs::remove(scratch.data / "brymemory-settings.json");
    EXPECT_EQ(call("memory_ensure_index", space), Json(nullptr));
    EXPECT_TRUE(eventually([&] { return received().size() == 2; }));
}

// Every command on one space opens the space its call names, with the same answers: the page's
// folder when it gives one, else the one in the spaces list; a space it cannot open makes nothing.
TEST_F(Registry, CommandsOnOneSpaceOpenTheSpaceTheyName)
{
    fs::create_directories(scratch.temp.path / "listed");
    write_spaces(Json::array({ { { "id", "listed" }, { "workdir", (scratch.temp.path / "listed").string() } },
        { { "id", "nofolder" } }, { { "id", "gone" }, { "workdir", (scratch.temp.path / "gone").string() } } }));
    struct Command {
        std::string name;
        Json arguments;
    };
    const std::vector<Command> commands = {
        { "memory_status", Json::object() },
        { "memory_search", { { "query", "a" } } },
        { "memory_context_for_task", { { "task", "a" } } },
        { "memory_graph", Json::object() },
        { "memory_list_decisions", Json::object() },
        { "memory_list_handoffs", Json::object() },
    };
    struct Case {
        std::string name;
        std::string space_id;
        std::optional<std::string> workdir;
        std::string error; // empty: answers, from the database named after the space
    };
    const std::vector<Case> failing = {
        { "an unknown space", "missing", std::nullopt, "Workspace 'missing' has no folder" },
        { "a space without a folder", "nofolder", std::nullopt, "Workspace 'nofolder' has no folder" },
        { "a listed folder that is gone", "gone", std::nullopt,
            "Invalid workspace folder: No such file or directory (os error 2)" },
        { "the page's folder that is gone", "listed", (folder / "nope").string(),
            "Invalid workspace folder: No such file or directory (os error 2)" },
        { "an id that names no file", "a/b", folder.string(), "Invalid workspace ID" },
    };
    const std::vector<Case> answering = {
        { "the page's folder for an unknown space", "unlisted", folder.string(), "" },
        { "the page's folder before the list's missing one", "gone", folder.string(), "" },
        { "the list's folder", "listed", std::nullopt, "" },
    };
    for (const auto& cases : { failing, answering })
        for (const Case& c : cases)
            for (const Command& command : commands) {
                SCOPED_TRACE(c.name + ": " + command.name);
                Json arguments = command.arguments;
                arguments["spaceId"] = c.space_id;
                if (c.workdir)
                    arguments["workdir"] = *c.workdir;
                const auto answer = invoke(app, command.name, arguments);
                if (c.error.empty()) {
                    EXPECT_TRUE(answer) << error_of(answer);
                    EXPECT_TRUE(fs::exists(scratch.data / "memory" / (c.space_id + ".sqlite3")));
                } else {
                    EXPECT_EQ(error_of(answer), c.error);
                    EXPECT_FALSE(fs::exists(scratch.data / "memory"));
                }
            }
}

// With the setting off, the commands that follow it answer null before they open the space.
TEST_F(Registry, CommandsOffInTheSettingsOpenNothing)
{
    struct Case {
        std::string command;
        std::string settings;
        Json arguments;
    };
    const std::vector<Case> cases = {
        { "memory_ensure_index", R"({"automaticIndexing":false})",
            { { "spaceId", "s" }, { "workdir", folder.string() } } },
        { "memory_ensure_index", R"({"enabled":false})", { { "spaceId", "a/b" }, { "workdir", "" } } },
        { "memory_record_activity", R"({"sessionMemory":false})",
            { { "spaceId", "s" }, { "workdir", folder.string() }, { "agent", "codex" }, { "durationMs", 5 } } },
        { "memory_record_activity", R"({"sessionMemory":false})",
            { { "spaceId", "missing" }, { "workdir", "" }, { "agent", "codex" }, { "durationMs", 5 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.arguments.dump());
        scratch.temp.write("data/brymemory-settings.json", c.settings);
        EXPECT_EQ(call(c.command, c.arguments), Json(nullptr));
        EXPECT_FALSE(fs::exists(scratch.data / "memory"));
    }
    EXPECT_TRUE(received().empty());
}

TEST_F(Registry, RefreshWithoutASpaceTakesEverySpaceWithAFolder)
{
    fs::create_directories(scratch.temp.path / "other");
    write_spaces(Json::array({ { { "id", "one" }, { "workdir", folder.string() } }, { { "id", "nofolder" } },
        { { "id", "bad id" }, { "workdir", folder.string() } },
        { { "id", "two" }, { "workdir", (scratch.temp.path / "other").string() } } }));
    EXPECT_EQ(call("memory_refresh"), Json(nullptr));
    ASSERT_TRUE(eventually([&] { return received().size() == 4; }));
    EXPECT_EQ(error_of(invoke(app, "memory_refresh", { { "spaceId", "nofolder" } })), "Workspace 'nofolder' has no folder");
}

TEST_F(Registry, ClearAllRemovesEveryDatabaseFile)
{
    ASSERT_TRUE(memory::manager_for_space(bench, "s", folder.string()));
    scratch.temp.write("data/memory/uncached.sqlite3", "");
    scratch.temp.write("data/memory/uncached.sqlite3-wal", "");
    scratch.temp.write("data/memory/keep.txt", "");
    EXPECT_EQ(call("memory_clear"), Json(nullptr));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.data / "memory"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string> { "keep.txt" }));
    EXPECT_EQ(received().back().dump(), R"({"cleared":true,"spaceId":null})");
    {
        std::lock_guard lock(bench.memory.managers_mutex);
        EXPECT_TRUE(bench.memory.managers.empty());
    }
    ASSERT_TRUE(memory::manager_for_space(bench, "s", folder.string()));
    EXPECT_TRUE(fs::exists(scratch.data / "memory" / "s.sqlite3"));
}

// Whether any descriptor of this process names a removed memory file.
bool holds_deleted_memory_file()
{
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.find("/memory/") != std::string::npos && target.ends_with(" (deleted)"))
            return true;
    }
    return false;
}

TEST_F(Registry, ClearAllWaitsForWritersAndLosesNoLaterNote)
{
    for (int i = 0; i < 20; ++i)
        scratch.temp.write("space/f" + std::to_string(i) + ".ts", "export function f" + std::to_string(i) + "() {}\n");
    std::atomic<bool> cleared { false }, stop { false };
    std::mutex notes_mutex; // guards later_notes
    std::vector<std::string> later_notes;
    std::atomic<int> counter { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                const bool after = cleared.load();
                auto manager = memory::manager_for_space(bench, "s", folder.string());
                if (!manager)
                    continue;
                if (t == 0) {
                    (void)manager->refresh();
                    continue;
                }
                auto note = manager->record_note("note", "note " + std::to_string(counter++), "body", std::nullopt);
                if (note && after) {
                    std::lock_guard lock(notes_mutex);
                    later_notes.push_back(note->id);
                }
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return counter.load() > 20; }, std::chrono::seconds(60)));
    auto done = invoke(app, "memory_clear");
    cleared = true;
    EXPECT_TRUE(done) << done.error();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(notes_mutex);
        return later_notes.size() > 20;
    }, std::chrono::seconds(60)));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(holds_deleted_memory_file());
    auto manager = memory::manager_for_space(bench, "s", folder.string());
    ASSERT_TRUE(manager);
    auto db = memory::database::open(manager->config.db_path);
    ASSERT_TRUE(db);
    auto check = memory::sql::Statement::prepare(*db, "PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->step());
    EXPECT_EQ(*check->text(0), "ok");
    auto notes = manager->list_notes(std::string("note"), 500);
    ASSERT_TRUE(notes);
    std::set<std::string> stored;
    for (const auto& note : *notes)
        stored.insert(note.id);
    for (const auto& id : later_notes)
        EXPECT_TRUE(stored.contains(id)) << id;
}

TEST_F(Registry, RecordedActivity)
{
    struct Case {
        std::uint64_t duration_ms;
        std::string seconds;
    };
    const Case cases[] = { { 1234, "1.2" }, { 61234, "61.2" }, { 59999, "60.0" }, { 0, "0.0" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration_ms);
        ++clock_now;
        EXPECT_EQ(call("memory_record_activity",
                      { { "spaceId", "s" }, { "workdir", folder.string() }, { "agent", "codex" },
                          { "durationMs", c.duration_ms } }),
            Json(nullptr));
        const Json handoffs = call("memory_list_handoffs", { { "spaceId", "s" }, { "workdir", folder.string() } });
        ASSERT_FALSE(handoffs.empty());
        EXPECT_EQ(handoffs[0]["label"], "codex agent run completed");
        EXPECT_EQ(handoffs[0]["summary"],
            "Agent: codex\nDuration: " + c.seconds + "s\nWorkspace: " + folder.string());
        EXPECT_EQ(handoffs[0]["kind"], "handoff");
        EXPECT_TRUE(eventually([&] { return !memory::is_indexing(bench.memory, "s"); }));
    }

    SCOPED_TRACE("session memory off");
    scratch.temp.write("data/brymemory-settings.json", R"({"sessionMemory":false})");
    // The last pass announces itself just after its indexing mark is gone: let its event land.
    std::size_t before = received().size();
    EXPECT_TRUE(eventually([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::size_t now = received().size();
        return std::exchange(before, now) == now;
    }));
    ++clock_now;
    EXPECT_EQ(call("memory_record_activity",
                  { { "spaceId", "s" }, { "workdir", folder.string() }, { "agent", "claude" }, { "durationMs", 9000 } }),
        Json(nullptr));
    EXPECT_EQ(call("memory_list_handoffs", { { "spaceId", "s" }, { "workdir", folder.string() } }).size(), 4u);
    EXPECT_EQ(received().size(), before);
}

TEST(UiRecords, Conversions)
{
    memory::SearchResult hit { "n1", "symbol", "start", std::string("src/a.ts"), 3u, 9u, "snip", 1.5, false };
    EXPECT_EQ(memory::ui_node(hit).dump(),
        R"({"id":"n1","kind":"symbol","label":"start","summary":"snip","freshness":"stale",)"
        R"("source":{"path":"src/a.ts","startLine":3,"endLine":9},"metadata":{"score":1.5}})");
    hit.path.reset();
    EXPECT_TRUE(memory::ui_node(hit)["source"].is_null());
    memory::MemoryNote note { "n2", std::nullopt, "decision", "Use X", "because", std::string("a.ts"), 7, "n3" };
    EXPECT_EQ(memory::note_node(note).dump(),
        R"({"id":"n2","kind":"decision","label":"Use X","summary":"because","freshness":"superseded",)"
        R"("source":{"path":"a.ts","startLine":null,"endLine":null},"metadata":{"createdAt":7000,"supersededBy":"n3"}})");
    memory::KnowledgeGraph graph { { { "g1", "file", "a.ts", std::string("a.ts"), true, 5 } },
        { { "e1", "g1", "g2", "imports", true } } };
    EXPECT_EQ(memory::ui_graph(graph).dump(),
        R"({"nodes":[{"id":"g1","kind":"file","label":"a.ts","summary":null,"freshness":"fresh",)"
        R"("source":{"path":"a.ts","startLine":null,"endLine":null},"metadata":{"updatedAt":5000}}],)"
        R"("edges":[{"id":"e1","source":"g1","target":"g2","kind":"imports"}]})");
}

TEST_F(Registry, SearchGraphAndContext)
{
    scratch.temp.write("space/src/app.ts", "import { helper } from './util';\nexport function start() {\n  return helper();\n}\n");
    scratch.temp.write("space/src/util.ts", "export function helper() {\n  return 1;\n}\n");
    const Json space = { { "spaceId", "s" }, { "workdir", folder.string() } };
    auto manager = memory::manager_for_space(bench, "s", folder.string());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(manager->refresh());
    ASSERT_TRUE(manager->record_note("decision", "Keep helper", "helper stays tiny", std::nullopt));

    Json search = space;
    search["query"] = "helper";
    search["limit"] = 500;
    const Json hits = call("memory_search", search);
    ASSERT_TRUE(hits.is_array());
    EXPECT_GE(hits.size(), 2u);
    EXPECT_LE(hits.size(), 100u);

    Json files_only = space;
    files_only["filters"] = Json::array({ "file" });
    const Json graph = call("memory_graph", files_only);
    EXPECT_EQ(graph["nodes"].size(), 2u);
    for (const auto& node : graph["nodes"])
        EXPECT_EQ(node["kind"], "file");
    ASSERT_EQ(graph["edges"].size(), 1u);
    EXPECT_EQ(graph["edges"][0]["kind"], "references");

    SCOPED_TRACE("focus on a node");
    const std::string util = memory::graph::stable_id({ "s", "file", "src/util.ts" });
    Json focus = space;
    focus["focusId"] = util;
    const Json around = call("memory_graph", focus);
    ASSERT_FALSE(around["nodes"].empty());
    EXPECT_EQ(around["nodes"][0]["id"], util);
    std::set<std::string> kinds;
    for (const auto& node : around["nodes"])
        kinds.insert(node["kind"].get<std::string>());
    EXPECT_EQ(kinds, (std::set<std::string> { "file", "symbol" }));
    EXPECT_FALSE(around["edges"].empty());
    focus["focusId"] = "no such node";
    EXPECT_TRUE(call("memory_graph", focus)["nodes"].is_array());

    SCOPED_TRACE("context bundle");
    Json task = space;
    task["task"] = "helper";
    const Json bundle = call("memory_context_for_task", task);
    std::vector<std::string> keys;
    for (const auto& [key, value] : bundle.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "constraints", "decisions", "files", "graph", "recentChanges", "summary",
                        "symbols", "task" }));
    EXPECT_EQ(bundle["constraints"], Json::array());
    EXPECT_EQ(bundle["recentChanges"], Json::array());
    EXPECT_EQ(bundle["task"], "helper");
    EXPECT_EQ(bundle["summary"], std::to_string(bundle["symbols"].size()) + " relevant codebase memory items");
    std::size_t with_source = 0;
    for (const auto& node : bundle["symbols"])
        with_source += node["source"].is_null() ? 0 : 1;
    EXPECT_EQ(bundle["files"].size(), with_source);
    ASSERT_EQ(bundle["decisions"].size(), 1u);
    EXPECT_EQ(bundle["decisions"][0]["label"], "Keep helper");
    EXPECT_EQ(call("memory_list_decisions", space).size(), 1u);
}

TEST_F(Registry, KanbanMirror)
{
    write_spaces(Json::array({ { { "id", "s" }, { "workdir", folder.string() } } }));
    struct Case {
        std::string name;
        std::string board;
        std::vector<std::string> notes; // title|body, sorted
        std::string error;
    };
    const std::vector<Case> cases = {
        { "tasks of two columns",
            R"({"columns":[{"title":"Todo","tasks":[{"id":"1","title":"A","description":"first"}]},)"
            R"({"title":"Done","tasks":[{"id":"2","title":"B","description":""}]}]})",
            { "A|Column: Todo\nfirst", "B|Column: Done\n" } },
        { "missing or mistyped fields",
            R"({"columns":[{"tasks":[{"id":"1"},{"id":2,"title":"numbered"},{"id":"3","title":5,"description":7}]},)"
            R"({"title":"T","tasks":"none"},7]})",
            { "Untitled task|Column: Kanban\n", "Untitled task|Column: Kanban\n" } },
        { "no columns", R"({"version":1,"columns":[]})", {} },
        { "columns not a list", R"({"columns":{}})", {} },
        { "not JSON", "{", {}, "error" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = memory::sync_kanban(bench, "s", c.board);
        if (!c.error.empty()) {
            EXPECT_FALSE(done);
            continue;
        }
        ASSERT_TRUE(done) << done.error();
        auto manager = memory::manager_for_space(bench, "s", std::nullopt);
        ASSERT_TRUE(manager);
        auto notes = manager->list_notes(std::string("kanban_task"), 200);
        ASSERT_TRUE(notes);
        std::vector<std::string> seen;
        for (const auto& note : *notes)
            seen.push_back(note.title + "|" + note.body);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.notes);
        EXPECT_EQ(received().back().dump(), R"({"kanban":true,"spaceId":"s"})");
    }
    EXPECT_EQ(error_of([&]() -> Result<Json> {
        TRY_VOID(memory::sync_kanban(bench, "elsewhere", "{}"));
        return Json();
    }()), "Workspace 'elsewhere' has no folder");

    SCOPED_TRACE("a real save");
    ASSERT_TRUE(kanban::save_kanban_board(scratch.data, "s",
        R"({"version":1,"columns":[{"id":"c","title":"Doing","tasks":[{"id":"t","priority":"low","title":"Ship it","description":"soon"}]}]})",
        bench.kanban_mirror));
    Json search = { { "spaceId", "s" }, { "query", "Ship" } };
    const Json hits = call("memory_search", search);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["kind"], "kanban_task");
    EXPECT_EQ(hits[0]["label"], "Ship it");
    EXPECT_TRUE(kanban::save_kanban_board(scratch.data, "unlisted", "{}", bench.kanban_mirror));
}

} // namespace
