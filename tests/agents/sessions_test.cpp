#include "agents/sessions.h"

#include "agents/usage.h"
#include "support/fake_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void set_mtime(const std::filesystem::path& path, std::int64_t seconds)
{
    struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

Json user(const Json& content)
{
    return { { "type", "user" }, { "message", { { "content", content } } } };
}

const std::string CODEX_ID = "0199a8c2-1234-5678-9abc-def012345678";

TEST(AgentSessions, LogsBecomeSessionsWithTitlesCountsAndIds)
{
    const std::string long_text(130, 'x');
    struct Case {
        const char* name;
        const char* agent;
        std::string file; // below the agent's folder
        std::string text;
        std::optional<Json> session; // nullopt: not listed
    };
    const Json parts = Json::array({ { { "type", "tool_result" }, { "text", "result" } } });
    const Case cases[] = {
        { "claude: a system note first, then typed text", "claude", "p/s1.jsonl",
            json_lines({ { { "cwd", "/work/a" }, { "type", "user" }, { "message", { { "content", "<command>x</command>" } } } },
                user("  fix the bug  "), { { "type", "assistant" } }, { { "cwd", "/other" } } }),
            Json { { "id", "s1" }, { "agent", "claude" }, { "title", "fix the bug" }, { "cwd", "/work/a" }, { "modified", 1000 },
                { "message_count", 3 } } },
        { "claude: a summary wins even when it comes last", "claude", "p/s2.jsonl",
            json_lines({ user("hello"), { { "type", "summary" }, { "summary", "Summed up" } }, { { "type", "summary" }, { "summary", "later" } } }),
            Json { { "id", "s2" }, { "agent", "claude" }, { "title", "Summed up" }, { "cwd", "" }, { "modified", 1000 },
                { "message_count", 1 } } },
        { "claude: only lists of parts", "claude", "p/s3.jsonl", json_lines({ user(parts), user(parts) }) + "not json\n\n",
            Json { { "id", "s3" }, { "agent", "claude" }, { "title", "(no messages)" }, { "cwd", "" }, { "modified", 1000 },
                { "message_count", 2 } } },
        { "claude: 130 characters and a line break", "claude", "p/deep/er/s4.jsonl", json_lines({ user("a\r\nb " + long_text) }),
            Json { { "id", "s4" }, { "agent", "claude" }, { "title", "a  b " + long_text.substr(0, 115) + "\u2026" }, { "cwd", "" },
                { "modified", 1000 }, { "message_count", 1 } } },
        { "codex: the id of the first payload", "codex", "2025/01/a.jsonl",
            json_lines({ { { "payload", { { "id", "short" } } } }, { { "payload", { { "id", CODEX_ID }, { "cwd", "/w" } } } },
                { { "payload", { { "type", "message" }, { "role", "user" },
                      { "content", Json::array({ { { "text", "<env>" } } }) } } } },
                { { "payload", { { "type", "message" }, { "role", "user" },
                      { "content", Json::array({ { { "text", "do" } }, { { "image", 1 } }, { { "text", "it" } } }) } } } },
                { { "type", "message" }, { "role", "assistant" } }, { { "type", "message" }, { "role", "system" } } }),
            Json { { "id", CODEX_ID }, { "agent", "codex" }, { "title", "do it" }, { "cwd", "/w" }, { "modified", 1000 },
                { "message_count", 3 } } },
        { "codex: the id from the file name", "codex", "rollout-2025-01-01T10-00-00-" + CODEX_ID + ".jsonl",
            json_lines({ { { "type", "message" }, { "role", "user" }, { "content", "hi" } } }),
            Json { { "id", CODEX_ID }, { "agent", "codex" }, { "title", "hi" }, { "cwd", "" }, { "modified", 1000 }, { "message_count", 1 } } },
        { "codex: no id anywhere", "codex", "rollout-2025-01-01.jsonl", json_lines({ { { "cwd", "/w" } } }), std::nullopt },
        { "claude: not UTF-8", "claude", "p/bad.jsonl", "{\"cwd\": \"\xff\"}\n", std::nullopt },
        { "claude: another extension", "claude", "p/s5.json", json_lines({ user("x") }), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        const auto folder = std::string(c.agent) == "claude" ? fake.home / ".claude" / "projects" : fake.home / ".codex" / "sessions";
        fake.dir.write(folder / c.file, c.text);
        set_mtime(folder / c.file, 1000);
        const auto sessions = agents::list_agent_sessions(c.agent, std::nullopt, std::nullopt);
        ASSERT_TRUE(sessions) << sessions.error();
        if (!c.session) {
            EXPECT_TRUE(sessions->empty());
            continue;
        }
        ASSERT_EQ(sessions->size(), 1u);
        EXPECT_EQ(Json((*sessions)[0]).dump(), c.session->dump());
    }
}

TEST(AgentSessions, OnlyTheNewestLogsAreReadBeforeTheFolderFilter)
{
    FakeHome fake;
    const auto folder = fake.home / ".claude" / "projects" / "p";
    // 121 logs of the same folder; the oldest is never read, though its folder matches.
    for (int i = 0; i < 121; ++i) {
        const auto name = "log" + std::to_string(i) + ".jsonl";
        fake.dir.write(folder / name, json_lines({ { { "cwd", i % 2 ? "/Work/Proj/" : "/elsewhere" } }, user("n" + std::to_string(i)) }));
        set_mtime(folder / name, 2000 + i);
    }
    fake.dir.write(folder / "log0.jsonl", json_lines({ { { "cwd", "/Work/Proj/" } } }));
    set_mtime(folder / "log0.jsonl", 1);
    struct Case {
        const char* name;
        std::optional<std::string> cwd;
        std::optional<std::uint64_t> limit;
        std::size_t count;
        std::string first;
    };
    const Case cases[] = {
        { "no filter, default limit", std::nullopt, std::nullopt, 60, "log120" },
        { "case, slashes and backslashes", "\\work\\proj\\\\", 500, 60, "log119" },
        { "\"/\" filters nothing", "/", 500, 120, "log120" },
        { "\"\\\" filters nothing", "\\", 500, 120, "log120" },
        { "limit 0", std::nullopt, 0, 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sessions = agents::list_agent_sessions("claude", c.cwd, c.limit);
        ASSERT_TRUE(sessions) << sessions.error();
        EXPECT_EQ(sessions->size(), c.count);
        if (!sessions->empty()) {
            EXPECT_EQ(sessions->front().id, c.first);
        }
        for (const auto& session : *sessions)
            EXPECT_NE(session.id, "log0");
    }
    EXPECT_TRUE(agents::list_agent_sessions("gemini", std::nullopt, std::nullopt)->empty());
}

TEST(AgentSessions, NewestFirstAndEqualTimesKeepTheirPlace)
{
    TempDir dir;
    // 122 logs at one time but one newer and one older: the newer leads, the rest keep their
    // place, and the cut at 120 drops the older one and the last of the equal ones.
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 122; ++i) {
        paths.push_back(dir.path / ("f" + std::to_string(i) + ".jsonl"));
        dir.write(paths.back().filename(), "");
        set_mtime(paths.back(), i == 5 ? 200 : i == 121 ? 50 : 100);
    }
    const auto files = agents::newest_files(paths);
    std::vector<std::string> expected = { "f5" };
    for (int i = 0; i < 120; ++i) {
        if (i != 5)
            expected.push_back("f" + std::to_string(i));
    }
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.path.stem().string());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(files.front().modified, 200u);
    EXPECT_EQ(files.back().modified, 100u);
}

TEST(AgentSessions, LinkedFoldersAreFollowedAndALoopEnds)
{
    FakeHome fake;
    const auto root = fake.home / ".codex" / "sessions";
    fake.dir.write("elsewhere/rollout-" + CODEX_ID + ".jsonl", json_lines({ { { "type", "message" }, { "role", "user" }, { "content", "linked" } } }));
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directory_symlink(fake.dir.path / "elsewhere", root / "linked");
    std::filesystem::create_directory_symlink(root, root / "a" / "loop");
    std::vector<std::filesystem::path> found;
    agents::collect_jsonl(root, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].filename(), "rollout-" + CODEX_ID + ".jsonl");
    const auto sessions = agents::list_agent_sessions("codex", std::nullopt, std::nullopt);
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ((*sessions)[0].title, "linked");
}

// A FIFO in a log's place would hold the read until a writer comes, and a link to /dev/zero never
// ends: the session lists, both usage readers and the token lookup pass over them and over a log
// past the size bound, and read the rest.
TEST(AgentSessions, AnythingButARegularLogOfBoundedSizeIsPassedOver)
{
    FakeHome fake;
    const auto claude = fake.home / ".claude" / "projects" / "p";
    const auto codex = fake.home / ".codex" / "sessions";
    fake.dir.write(claude / "ok.jsonl", json_lines({ { { "timestamp", "2024-02-29T09:00:00Z" }, { "type", "user" },
                                                     { "message", { { "content", "kept" } } } } }));
    fake.dir.write(codex / ("rollout-2025-01-01T10-00-00-" + CODEX_ID + ".jsonl"),
        json_lines({ { { "type", "message" }, { "role", "user" }, { "content", "kept" } },
            { { "type", "event_msg" }, { "timestamp", "2024-02-29T09:00:00Z" },
                { "payload", { { "type", "token_count" }, { "rate_limits", { { "primary", { { "used_percent", 7 }, { "resets_at", 2'000'000'000 } } } } } } } } }));
    for (const auto& folder : { claude, codex }) {
        ASSERT_EQ(::mkfifo((folder / "fifo.jsonl").c_str(), 0600), 0);
        std::filesystem::create_symlink("/dev/zero", folder / "zero.jsonl");
        const int fd = ::open((folder / "huge.jsonl").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::ftruncate(fd, off_t(agents::MAX_LOG_BYTES) + 1), 0);
        ::close(fd);
    }
    ASSERT_EQ(::mkfifo((fake.home / ".claude" / ".credentials.json").c_str(), 0600), 0);

    for (const char* agent : { "claude", "codex" }) {
        SCOPED_TRACE(agent);
        const auto sessions = agents::list_agent_sessions(agent, std::nullopt, std::nullopt);
        ASSERT_TRUE(sessions) << sessions.error();
        ASSERT_EQ(sessions->size(), 1u);
        EXPECT_EQ(sessions->front().title, "kept");
    }
    const auto claude_usage = agents::get_claude_usage(1'709'200'800'000);
    ASSERT_TRUE(claude_usage) << claude_usage.error();
    EXPECT_EQ(claude_usage->prompts_7d, 1u);
    const auto codex_usage = agents::get_codex_usage(1'709'200'800);
    ASSERT_TRUE(codex_usage) << codex_usage.error();
    EXPECT_EQ(codex_usage->session_pct, 7);
    EXPECT_FALSE(agents::claude_oauth_token());
}

TEST(AgentSessions, NoHomeIsAnError)
{
    ScopedEnv env { { "HOME", std::nullopt }, { "USERPROFILE", std::nullopt } };
    const auto sessions = agents::list_agent_sessions("claude", std::nullopt, std::nullopt);
    ASSERT_FALSE(sessions);
    EXPECT_EQ(sessions.error(), "Cannot locate home directory");
}

} // namespace
