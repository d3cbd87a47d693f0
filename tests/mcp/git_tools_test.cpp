#include "mcp/tools/repository.h"
#include "mcp/tools/workspace.h"

#include "support/mcp_tools.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/untrusted_repository.h"
#include "sys/file.h"
#include "sys/process.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace mcp::tools;
using namespace spaces;

struct GitTools : ::testing::Test {
    ToolScratch scratch;
    fs::path work = scratch.temp.path / "work";
    ScopedEnv env;

    void SetUp() override
    {
        const auto home = scratch.temp.path / "home";
        fs::create_directories(home);
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("GIT_CONFIG_NOSYSTEM", "1");
        for (const char* name : { "GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME" })
            env.set(name, "Tester");
        for (const char* name : { "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL" })
            env.set(name, "tester@example.invalid");
        for (const char* name : { "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL" })
            env.set(name, std::nullopt);
        fs::create_directories(work);
        scratch.spaces({ { "s", work.string() } });
    }

    std::string sh(const fs::path& folder, const std::string& script) { return run_script(folder, script); }

    Json git(const Json& arguments) { return answer_json(call_tool(scratch, "git_manage", arguments)); }
    std::string git_error(const Json& arguments) { return tool_error_text(call_tool(scratch, "git_manage", arguments)); }
};

TEST_F(GitTools, RepositoryResolution)
{
    const auto root = fs::canonical(work).string();
    sh(work, "mkdir -p b a plain && git init -q b && git init -q a && echo 'gitdir: ../b/.git' > plain/.git");
    sh(scratch.temp.path, "mkdir -p outside && git init -q outside && ln -s ../outside work/escape");
    const struct {
        const char* name;
        std::optional<std::string> given;
        std::string expected;
        bool ok;
    } CASES[] = {
        { "two child repos, none given", std::nullopt, root + "/a", true },
        { "blank", "  ", root + "/a", true },
        { "child", " b ", root + "/b", true },
        { "a .git file", "plain", root + "/plain", true },
        { "the folder without .git", ".", "Repository must be inside the workspace and contain .git", false },
        { "climbing out", "..", "Repository must be inside the workspace and contain .git", false },
        { "escaping symlink", "escape", "Repository must be inside the workspace and contain .git", false },
        { "subfolder without .git", "a/../plain/..", "Repository must be inside the workspace and contain .git", false },
        { "missing", "nope", "No such file or directory (os error 2)", false },
        { "absolute outside", (scratch.temp.path / "outside").string(), "Repository must be inside the workspace and contain .git", false },
    };
    for (const auto& c : CASES) {
        const auto repo = resolve_repository(work.string(), c.given);
        ASSERT_EQ(repo.has_value(), c.ok) << c.name << (repo ? *repo : repo.error());
        EXPECT_EQ(c.ok ? *repo : repo.error(), c.expected) << c.name;
    }
    sh(work, "git init -q .");
    EXPECT_EQ(*resolve_repository(work.string(), "."), root);
    EXPECT_EQ(*resolve_repository(work.string(), std::nullopt), root);
    EXPECT_EQ(resolve_repository((scratch.temp.path / "home").string(), std::nullopt).error(),
        "No Git repository found in this workspace");
}

TEST_F(GitTools, ChangesAskAndEveryAnswerIsAnnounced)
{
    sh(work, "git init -q -b main && echo a > f && git add f && git commit -q -m base && echo b >> f");
    const Json status = git({ { "action", "status" } });
    EXPECT_EQ(status["status"]["files"][0]["path"], "f");
    auto events = scratch.taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["area"], "git");
    EXPECT_EQ(events[0].second["data"], status);
    // A diff is announced without its text, which can be megabytes and the page does not read.
    const Json diff = git({ { "action", "diff" }, { "path", "f" } });
    EXPECT_NE(diff["diff"].get<std::string>().find("+b"), std::string::npos);
    events = scratch.taken_events();
    ASSERT_EQ(events.size(), 1u);
    Json without_text = diff;
    without_text.erase("diff");
    EXPECT_EQ(events[0].second["data"], without_text);

    EXPECT_EQ(git_error({ { "action", "stage" } }), "path is required");
    EXPECT_EQ(git({ { "action", "stage" }, { "path", " f " } })["staged"], "f");

    scratch.answer = [](const ToolScratch::Approval&) { return false; };
    const auto head = sh(work, "git rev-parse HEAD");
    EXPECT_EQ(git_error({ { "action", "commit" }, { "message", "second" } }), "The user rejected this action");
    EXPECT_EQ(sh(work, "git rev-parse HEAD"), head);
    EXPECT_EQ(scratch.taken_approvals().at(0).detail, "Commit in " + fs::canonical(work).string() + ": second");
    scratch.answer = [](const ToolScratch::Approval&) { return true; };
    git({ { "action", "commit" }, { "message", "second" } });
    EXPECT_NE(sh(work, "git rev-parse HEAD"), head);

    // A branch name that git would read as an option is refused before git runs.
    EXPECT_EQ(git_error({ { "action", "switch_branch" }, { "branch", "--orphan=x" } }), "Branch name cannot start with \"-\"");
    EXPECT_TRUE(fs::exists(work / "f"));
    EXPECT_EQ(git({ { "action", "create_branch" }, { "branch", "topic" } })["created"], "topic");
    EXPECT_EQ(sh(work, "git branch --show-current"), "topic");
    EXPECT_EQ(git_error({ { "action", "delete_branch" }, { "branch", "topic" } }).find("topic") != std::string::npos, true);
    scratch.taken_events();
    EXPECT_EQ(git_error({ { "action", "diff" }, { "path", "f" }, { "repository", "nope" } }), "No such file or directory (os error 2)");
    EXPECT_TRUE(scratch.taken_events().empty());
}

TEST_F(GitTools, PullOnlyFastForwardsAndPushLands)
{
    const auto top = scratch.temp.path;
    sh(top, "git init -q --bare -b main remote.git && git clone -q remote.git work 2>/dev/null");
    sh(work, "echo a > f && git add f && git commit -q -m base && git push -q -u origin main 2>/dev/null");
    sh(top, "git clone -q remote.git other && cd other && echo t > t && git add t && git commit -q -m theirs && git push -q 2>/dev/null");
    sh(work, "echo m > m && git add m && git commit -q -m mine && git fetch -q");
    const auto before = sh(work, "git rev-parse HEAD");
    const auto refused = git_error({ { "action", "pull" } });
    EXPECT_NE(refused.find("fast-forward"), std::string::npos) << refused;
    EXPECT_EQ(sh(work, "git rev-parse HEAD"), before);
    sh(work, "git reset -q --hard origin/main && echo n > n && git add n && git commit -q -m next");
    const Json pushed = git({ { "action", "push" } });
    EXPECT_EQ(pushed["status"]["ahead"], 0);
    EXPECT_EQ(sh(top / "remote.git", "git rev-parse main"), sh(work, "git rev-parse HEAD"));
    EXPECT_EQ(scratch.taken_approvals().back().detail, "Push local commits from " + fs::canonical(work).string());
}

} // namespace

namespace {

TEST_F(GitTools, HealthSummarisesWhatCanBeRead)
{
    sh(work, "mkdir -p a b && git init -q a && echo x > b/.git");
    fs::create_directories(scratch.data / "kanban");
    ASSERT_TRUE(sys::replace_file(scratch.data / "kanban" / "s.json",
        R"({"version":1,"columns":[{"id":"c1","title":"A","tasks":[{"id":"t1","priority":"high","title":"x","description":""},
        {"id":"t2","priority":"low","title":"y","description":""}]},{"id":"c2","title":"B","tasks":[{"id":"t3","priority":"medium","title":"z","description":""}]}]})"));
    scratch.put(apps_key("s"), Json::parse(R"([{"id":"app-never","name":"Never","command":"true"}])"));
    const Json health = answer_json(call_tool(scratch, "workspace_health", Json::object()));
    EXPECT_EQ(health["spaceId"], "s");
    EXPECT_EQ(health["kanban"].dump(), R"({"columns":2,"highPriority":1,"tasks":3})");
    EXPECT_EQ(health["terminals"].dump(), R"({"count":0,"ids":[]})");
    EXPECT_EQ(health["apps"].dump(), R"([{"id":"app-never","name":"Never","recentErrors":[],"running":false}])");
    ASSERT_EQ(health["git"].size(), 2u);
    EXPECT_TRUE(health["git"][0].contains("status"));
    EXPECT_EQ(health["git"][1]["repository"]["relativePath"], "b");
    // A fresh space's memory is opened empty; no handoff has been recorded yet.
    EXPECT_EQ(health["memory"]["workspaceId"], "s");
    EXPECT_EQ(health["memory"]["fileCount"], 0);
    EXPECT_EQ(health["latestHandoff"], nullptr);
    EXPECT_TRUE(scratch.taken_events().empty());

    scratch.spaces({ { "bare", "" } });
    EXPECT_EQ(tool_error_text(call_tool(scratch, "workspace_health", Json::object())), "Workspace 'bare' has no working directory");
}

// A space folder that is a repository someone else prepared: no tool an agent calls may start a
// program its config or hooks name.
TEST_F(GitTools, NoToolRunsWhatAnUntrustedRepositoryNames)
{
    sh(work, "git init -q -b main && for f in a.txt b.txt d.txt; do echo first > $f; done && git add . && git commit -q -m first");
    // The newest commit carries a signature, which a log checks when the config asks it to.
    sh(work, "tree=$(git write-tree) && parent=$(git rev-parse HEAD) && commit=$(printf"
             " 'tree %s\\nparent %s\\nauthor T <t@example.invalid> 1 +0000\\ncommitter T <t@example.invalid> 1 +0000\\n"
             "gpgsig -----BEGIN PGP SIGNATURE-----\\n \\n abc\\n -----END PGP SIGNATURE-----\\n\\nsigned\\n'"
             " $tree $parent | git hash-object -t commit -w --stdin) && git update-ref HEAD $commit");
    // Staged and unstaged changes, and files with their sizes but new times, which git has to
    // read again (through their filters) to know whether they changed.
    sh(work, "echo other >> a.txt && git add a.txt && echo third >> a.txt && touch -d 2001-01-01 b.txt d.txt && echo c > c.txt");
    const auto markers = scratch.temp.path / "markers";
    arm_untrusted_repository(work, scratch.temp.path, markers);
    ASSERT_EQ(markers_left(markers), std::vector<std::string>()) << "the setup itself ran a program";

    const struct {
        const char* name;
        std::string tool;
        Json arguments;
    } CALLS[] = {
        { "an indexing pass", "memory_refresh", Json::object() },
        { "a second pass", "memory_refresh", Json::object() },
        { "recent changes", "memory_recent_changes", Json::object() },
        { "the health summary", "workspace_health", Json::object() },
        { "the Git tool's status", "git_manage", { { "action", "status" } } },
        { "the Git tool's diff", "git_manage", { { "action", "diff" }, { "path", "a.txt" } } },
        { "the Git tool's staged diff", "git_manage", { { "action", "diff" }, { "path", "a.txt" }, { "staged", true } } },
        { "the Git tool's branches", "git_manage", { { "action", "branches" } } },
    };
    for (const auto& call : CALLS) {
        SCOPED_TRACE(call.name);
        const Json answer = answer_json(call_tool(scratch, call.tool, call.arguments));
        EXPECT_EQ(markers_left(markers), std::vector<std::string>());
        sh(markers, "rm -f ./*");
        if (call.tool == "memory_refresh") {
            EXPECT_GE(answer["scanned"], 4);
        }
        if (call.tool == "memory_recent_changes") {
            EXPECT_NE(answer["commits"].get<std::string>().find(" signed"), std::string::npos) << answer;
            EXPECT_EQ(answer["workingTree"], "MM a.txt\n?? c.txt");
        }
    }
}

} // namespace
