#include "git/git.h"
#include "git/repository_files.h"

#include "shell/headless.h"
#include "support/invoke.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/untrusted_repository.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// Real git in temporary repositories, isolated from the user's and the system's configuration.
struct GitFixture : ::testing::Test {
    TempDir temp;
    fs::path home = temp.path / "home";

    // Set for the test and put back afterwards, so later tests in this process see the old values.
    ScopedEnv env;

    void SetUp() override
    {
        fs::create_directories(home);
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("GIT_CONFIG_NOSYSTEM", "1");
        env.set("GIT_AUTHOR_NAME", "Test Author");
        env.set("GIT_AUTHOR_EMAIL", "author@example.invalid");
        env.set("GIT_COMMITTER_NAME", "Test Committer");
        env.set("GIT_COMMITTER_EMAIL", "committer@example.invalid");
        for (const char* name : { "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL", "GIT_CEILING_DIRECTORIES" })
            env.set(name, std::nullopt);
    }

    // Runs a setup script with /bin/sh in `folder` and returns its trimmed output.
    std::string sh(const fs::path& folder, const std::string& script)
    {
        fs::create_directories(folder);
        sys::SpawnOptions options;
        options.argv = { "/bin/sh", "-ec", script };
        options.environment = sys::environment_with({});
        options.cwd = folder;
        auto output = sys::run_captured(options);
        if (!output) {
            ADD_FAILURE() << output.error();
            return {};
        }
        if (!output->status.success())
            ADD_FAILURE() << script << "\n" << output->err;
        std::string out = output->out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

    fs::path repository(const std::string& name)
    {
        const auto folder = temp.path / name;
        sh(folder, "git init -q -b main");
        return folder;
    }

    static void commit_file(GitFixture& f, const fs::path& folder, const std::string& file, const std::string& message)
    {
        f.sh(folder, "echo '" + message + "' >> '" + file + "' && git add -- '" + file + "' && git commit -q -m '" + message + "'");
    }

    struct Entry {
        std::string x, y, path;
        std::optional<std::string> original;
        bool operator==(const Entry&) const = default;
    };

    static std::vector<Entry> entries(const git::GitStatusResult& status)
    {
        std::vector<Entry> list;
        for (const auto& file : status.files)
            list.push_back({ file.index_status, file.worktree_status, file.path, file.original_path });
        return list;
    }

    std::vector<Entry> entries_of(const fs::path& folder)
    {
        auto status = git::status(folder);
        if (!status) {
            ADD_FAILURE() << status.error();
            return {};
        }
        return entries(*status);
    }
};

using Git = GitFixture;

void PrintTo(const GitFixture::Entry& e, std::ostream* out)
{
    *out << "[" << e.x << e.y << " " << e.path << " <- " << e.original.value_or("null") << "]";
}

} // namespace

TEST_F(Git, NonRepositoryFoldersAreNotErrors)
{
    const auto plain = temp.path / "plain";
    fs::create_directories(plain);
    for (const fs::path& folder : { plain, temp.path / "missing" }) {
        SCOPED_TRACE(folder.string());
        auto status = git::status(folder);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(git::to_json(*status).dump(),
            R"({"isRepository":false,"branch":null,"upstream":null,"ahead":0,"behind":0,"files":[]})");
        auto branches = git::list_branches(folder);
        ASSERT_FALSE(branches);
        EXPECT_TRUE(branches.error().starts_with("fatal: ")) << branches.error();
    }
}

// Callers run no git where this says no, so it must never say no where git finds a repository.
TEST_F(Git, NoRepositoryIsSaidOnlyWhereGitFindsNone)
{
    const auto plain = temp.path / "plain";
    sh(plain / "deep", "true");
    sh(temp.path / "work", "git init -q && mkdir -p sub/deeper");
    sh(temp.path / "bare.git", "git init -q --bare && mkdir -p inside");
    sh(temp.path / "linked", "echo 'gitdir: ../work/.git' > .git && mkdir below");
    const auto found_by_git = [&](const fs::path& folder) {
        sys::SpawnOptions options;
        options.argv = { "git", "rev-parse", "--git-dir" };
        options.environment = sys::environment_with({});
        options.cwd = folder;
        auto output = sys::run_captured(options);
        return output && output->status.success();
    };
    struct Case {
        fs::path folder;
        bool in_repository;
    };
    const std::vector<Case> cases = {
        { plain, false },
        { plain / "deep", false },
        { temp.path / "work" / "sub" / "deeper", true },
        { temp.path / "bare.git" / "inside", true },
        { temp.path / "linked" / "below", true },
        { temp.path / "missing", true }, // unknown: git is asked
    };
    // A repository around the temporary folder would make every case one inside it.
    ASSERT_FALSE(found_by_git(plain)) << "the temporary folder lies in a repository";
    for (const auto& [folder, in_repository] : cases) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(git::may_be_in_repository(folder.string()), in_repository);
        if (fs::exists(folder) && found_by_git(folder)) {
            EXPECT_TRUE(in_repository) << "git finds a repository here";
        }
    }
    env.set("GIT_DIR", (temp.path / "work" / ".git").string());
    EXPECT_TRUE(git::may_be_in_repository(plain.string()));
}

TEST_F(Git, RefusalsAndStartFailures)
{
    const auto repo = repository("repo");
    commit_file(*this, repo, "a.txt", "first");
    const auto head = sh(repo, "git rev-parse HEAD");
    struct Case {
        const char* name;
        std::function<Result<void>()> call;
        std::string error;
    };
    auto done = [](auto result) -> Result<void> {
        if (!result)
            return fail(result.error());
        return {};
    };
    const std::vector<Case> cases = {
        { "status of an empty folder", [&] { return done(git::status("")); }, "Git folder cannot be empty" },
        { "run of an empty folder", [&] { return done(git::run_git_success("", { "status" })); }, "Git folder cannot be empty" },
        { "blank commit message", [&] { return done(git::commit(repo, " \n\t ")); }, "Commit message cannot be empty" },
        { "blank branch to create", [&] { return git::create_branch(repo, "  "); }, "Branch name cannot be empty" },
        { "blank branch to delete", [&] { return git::delete_branch(repo, ""); }, "Branch name cannot be empty" },
        { "orphan switch", [&] { return git::switch_branch(repo, "--orphan=x"); }, "Branch name cannot start with \"-\"" },
        { "option as a new branch", [&] { return git::create_branch(repo, " -f"); }, "Branch name cannot start with \"-\"" },
        { "force delete", [&] { return git::delete_branch(repo, "-D"); }, "Branch name cannot start with \"-\"" },
        { "nothing to commit reports git's stdout", [&] { return done(git::commit(repo, "again")); },
            "On branch main\nnothing to commit, working tree clean" },
        // An empty literal pathspec names the top folder, that is every file.
        { "stage of an empty path", [&] { return git::stage(repo, ""); }, "Path cannot be empty" },
        { "unstage of an empty path", [&] { return git::unstage(repo, ""); }, "Path cannot be empty" },
        { "diff of an empty path", [&] { return done(git::diff(repo, "", false)); }, "Path cannot be empty" },
        { "staged diff of an empty path", [&] { return done(git::diff(repo, "", true)); }, "Path cannot be empty" },
        { "status inside the .git folder", [&] { return done(git::status(repo / ".git")); },
            "fatal: this operation must be run in a work tree" },
        { "status of a bare repository", [&] {
             sh(temp.path, "git init -q --bare bare.git");
             return done(git::status(temp.path / "bare.git"));
         },
            "fatal: this operation must be run in a work tree" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.call();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // Still on main, same commit, tree intact after the refused orphan switch.
    EXPECT_EQ(sh(repo, "git symbolic-ref --short HEAD; git rev-parse HEAD; cat a.txt"), "main\n" + head + "\nfirst");

    // `diff --quiet` fails on a change without printing anything.
    sh(repo, "echo more >> a.txt");
    auto silent = git::run_git_success(repo, { "diff", "--quiet" });
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "Git command failed");

    env.set("PATH", (temp.path / "empty-bin").string());
    auto missing = git::status(repo);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A project unpacked from somewhere else brings its own .git/config. Looking at it must not run
// any program that config names; a commit still runs the repository's hooks, as users expect.
TEST_F(Git, LookingAtAnUntrustedRepositoryRunsNoneOfItsPrograms)
{
    const auto markers = temp.path / "markers";
    fs::create_directories(markers);
    const auto repo = repository("untrusted");
    for (const char* file : { "a.txt", "b.txt", "d.txt" })
        commit_file(*this, repo, file, "first");
    // Staged and unstaged changes, and files with the same sizes but new times, which git has to
    // read again to know whether they changed.
    sh(repo, "echo other >> a.txt && git add a.txt && echo third >> a.txt && touch -d 2001-01-01 b.txt d.txt"
             " && echo c > c.txt");
    arm_untrusted_repository(repo, temp.path, markers);
    const auto untouched = [&] { return markers_left(markers); };
    ASSERT_EQ(untouched(), std::vector<std::string>()) << "the setup itself ran a program";

    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(entries(*status), (std::vector<Entry> { { "M", "M", "a.txt" }, { "?", "?", "c.txt" } }));
    for (const bool staged : { false, true }) {
        auto diff = git::diff(repo, "a.txt", staged);
        ASSERT_TRUE(diff) << diff.error();
        EXPECT_NE(diff->find(staged ? "+other" : "+third"), std::string::npos) << *diff;
    }
    EXPECT_TRUE(git::list_branches(repo));
    EXPECT_TRUE(git::find_repositories(temp.path));
    EXPECT_EQ(untouched(), std::vector<std::string>());

    sh(repo, "printf '#!/bin/sh\\ntouch \"" + (markers / "pre-commit").string() + "\"\\n' > .git/hooks/pre-commit"
            " && chmod +x .git/hooks/pre-commit");
    auto committed = git::commit(repo, "with the hook");
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_TRUE(fs::exists(markers / "pre-commit"));
}

// A filter driver reaches git from many files besides the repository's config. Wherever it is
// defined, git itself runs it (checked first), and looking at the repository does not.
TEST_F(Git, FiltersDefinedAnywhereDoNotRun)
{
    const auto marker = temp.path / "ran";
    const auto script = temp.path / "clean";
    sh(temp.path, "printf '#!/bin/sh\\ntouch \"" + marker.string() + "\"\\ncat\\n' > clean && chmod +x clean");
    const std::string driver = "'[filter \"x\"]\\n\\tclean = " + script.string() + "\\n'";
    // A repository whose a.txt has the filter and new times, so git has to read it again.
    const std::string repository = "git init -q -b main work && cd work && echo a > a.txt && git add a.txt"
                                   " && git commit -q -m a && echo 'a.txt filter=x' > .git/info/attributes";
    struct Case {
        const char* name;
        std::string setup; // ends in the folder looked at
    };
    const std::vector<Case> cases = {
        { "the repository's config", repository + " && printf " + driver + " >> .git/config" },
        { "a file the config includes", repository + " && printf " + driver + " > ../extra && printf '[include]\\n\\tpath = ../../extra\\n' >> .git/config" },
        { "a file included for this folder only",
            repository + " && printf " + driver + " > ../extra && printf '[includeIf \"gitdir:'\"$PWD\"'/\"]\\n\\tpath = ../../extra\\n' >> .git/config" },
        { "the user's ~/.gitconfig", repository + " && printf " + driver + " > \"$HOME/.gitconfig\"" },
        { "the user's XDG config", repository + " && mkdir -p \"$XDG_CONFIG_HOME/git\" && printf " + driver + " > \"$XDG_CONFIG_HOME/git/config\"" },
        { "the work tree's own config",
            repository + " && git config extensions.worktreeConfig true && printf " + driver + " >> .git/config.worktree" },
        { "the main repository of a linked worktree",
            repository + " && printf " + driver + " >> .git/config && git worktree add -q ../linked && cd ../linked" },
        { "the repository a .git file points to",
            repository + " && printf " + driver + " >> .git/config && mv .git ../elsewhere && echo 'gitdir: ../elsewhere' > .git" },
        { "a subfolder's repository above it", repository + " && printf " + driver + " >> .git/config && mkdir -p sub && cd sub" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto place = temp.path / ("filter" + std::to_string(index++));
        ScopedEnv own { { "HOME", (place / "home").string() }, { "XDG_CONFIG_HOME", (place / "xdg").string() } };
        fs::create_directories(place / "home");
        const auto folder = sh(place, c.setup + " && touch -d 2001-01-01 \"$(git rev-parse --show-toplevel)/a.txt\" && pwd");
        sh(folder, "git status --porcelain >/dev/null");
        ASSERT_TRUE(fs::exists(marker)) << "git does not read the filter from there";
        fs::remove(marker);
        sh(folder, "touch -d 2002-01-01 \"$(git rev-parse --show-toplevel)/a.txt\"");
        auto status = git::status(folder);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(entries(*status), std::vector<Entry>());
        EXPECT_FALSE(fs::exists(marker));
        fs::remove(marker);
    }
}

TEST_F(Git, RepositoryWithoutCommits)
{
    const auto repo = repository("fresh");
    sh(repo, "mkdir -p new/dir && echo t > top.txt && echo d > new/dir/deep.txt && echo e > new/other.txt");
    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->is_repository);
    EXPECT_EQ(status->branch, "main");
    EXPECT_EQ(status->upstream, std::nullopt);
    const std::vector<Entry> untracked = {
        { "?", "?", "new/dir/deep.txt" }, { "?", "?", "new/other.txt" }, { "?", "?", "top.txt" } };
    EXPECT_EQ(entries(*status), untracked);

    auto branches = git::list_branches(repo);
    ASSERT_TRUE(branches) << branches.error();
    EXPECT_TRUE(branches->empty());

    ASSERT_TRUE(git::stage(repo, "top.txt"));
    EXPECT_EQ(entries_of(repo)[0], (Entry { "A", " ", "top.txt" }));
    auto unstaged = git::unstage(repo, "top.txt");
    ASSERT_TRUE(unstaged) << unstaged.error();
    EXPECT_EQ(entries_of(repo), untracked);
}

TEST_F(Git, DetachedHead)
{
    const auto repo = repository("detached");
    commit_file(*this, repo, "a", "one");
    commit_file(*this, repo, "a", "two");
    sh(repo, "git checkout -q --detach HEAD~1");
    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->branch, "detached@" + sh(repo, "git rev-parse --short HEAD"));
    EXPECT_EQ(status->upstream, std::nullopt);
    EXPECT_EQ(status->ahead, 0u);
    EXPECT_EQ(status->behind, 0u);
}

// Every state of the branch fields, as the separate branch and upstream queries (symbolic-ref,
// rev-parse --short, @{upstream} and rev-list) answer them.
TEST_F(Git, BranchAndUpstreamOfEveryKind)
{
    // A clone whose main tracks origin/main, with one commit pushed, copied for each case.
    sh(temp.path, "git init -q --bare -b main remote.git && git clone -q remote.git base 2>/dev/null && cd base"
                  " && git commit -q --allow-empty -m one && git push -q -u origin main 2>/dev/null");
    const std::string clone = "cp -R '" + (temp.path / "base").string() + "' work && cd work";
    const std::string local = "git init -q -b main work && cd work && git commit -q --allow-empty -m one";
    struct Case {
        const char* name;
        std::string setup; // run in a folder of its own
        std::optional<std::string> branch; // "detached@" gets the short id of HEAD appended
        std::optional<std::string> upstream;
        std::uint32_t ahead = 0, behind = 0;
        std::string folder = "work";
    };
    const std::vector<Case> cases = {
        { "no upstream", local, "main", {} },
        { "upstream in step", clone, "main", "origin/main" },
        { "ahead 2 and behind 1",
            clone + " && git commit -q --allow-empty -m theirs && git update-ref refs/remotes/origin/main HEAD"
                    " && git reset -q --hard HEAD~1 && git commit -q --allow-empty -m a && git commit -q --allow-empty -m b",
            "main", "origin/main", 2, 1 },
        { "upstream configured but its ref gone", clone + " && git update-ref -d refs/remotes/origin/main", "main", {} },
        { "unborn branch with an upstream",
            clone + " && git checkout -q --orphan new && git config branch.new.remote origin"
                    " && git config branch.new.merge refs/heads/main",
            "new", "origin/main" },
        { "a local branch as upstream", local + " && git checkout -q -b feat && git branch -q -u main && git commit -q --allow-empty -m two",
            "feat", "main", 1, 0 },
        { "a tag named like the branch", clone + " && git tag main", "main", "origin/main" },
        { "a packed tag named like the branch", clone + " && git tag main && git pack-refs --all", "main", "origin/main" },
        { "a local branch named like the upstream", clone + " && git branch origin/main", "main", "remotes/origin/main" },
        { "a branch named (detached)", local + " && git checkout -q -b '(detached)'", "(detached)", {} },
        { "detached from a tracking branch", clone + " && git checkout -q --detach", "detached@", {} },
        { "linked worktree", clone + " && git worktree add -q -b side ../linked && cd ../linked && git branch -q -u origin/main",
            "side", "origin/main", 0, 0, "linked" },
        { "subfolder of the work tree", clone + " && mkdir -p sub/deeper", "main", "origin/main", 0, 0, "work/sub/deeper" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto place = temp.path / ("kind" + std::to_string(index++));
        sh(place, c.setup);
        const auto folder = place / c.folder;
        auto status = git::status(folder);
        ASSERT_TRUE(status) << status.error();
        EXPECT_TRUE(status->is_repository);
        auto branch = c.branch;
        if (branch == "detached@")
            *branch += sh(folder, "git rev-parse --short HEAD");
        EXPECT_EQ(status->branch, branch);
        EXPECT_EQ(status->upstream, c.upstream);
        EXPECT_EQ(status->ahead, c.ahead);
        EXPECT_EQ(status->behind, c.behind);
    }
}

// A conflict is listed where its path sorts, among the other changes.
TEST_F(Git, ConflictsListedInPathOrder)
{
    const auto repo = repository("conflicts");
    sh(repo, "printf 'a\\n' > a.txt && printf 'b\\n' > b.txt && printf 'c\\n' > c.txt && git add . && git commit -q -m base"
             " && git checkout -q -b other && echo theirs > b.txt && echo theirs > d.txt && git add . && git commit -q -m theirs"
             " && git checkout -q main && echo ours > b.txt && echo ours > d.txt && git add . && git commit -q -m ours"
             " && (git merge -q other >/dev/null 2>&1 || true) && echo more >> a.txt && echo more >> c.txt && echo e > e.txt");
    EXPECT_EQ(entries_of(repo), (std::vector<Entry> {
        { " ", "M", "a.txt" },
        { "U", "U", "b.txt" },
        { " ", "M", "c.txt" },
        { "A", "A", "d.txt" },
        { "?", "?", "e.txt" },
    }));
}

TEST_F(Git, UpstreamCountsPullAndPush)
{
    shell::HeadlessApp app { temp.path / "data" };
    Installed installed { app };
    sh(temp.path, "git init -q --bare -b main remote.git && git clone -q remote.git a 2>/dev/null");
    const auto a = temp.path / "a", b = temp.path / "b";
    commit_file(*this, a, "base", "base");
    sh(a, "git push -q -u origin main 2>/dev/null");
    sh(temp.path, "git clone -q remote.git b");
    commit_file(*this, b, "theirs", "theirs");
    sh(b, "git push -q 2>/dev/null");
    for (const char* message : { "mine1", "mine2", "mine3" })
        commit_file(*this, a, "mine", message);
    sh(a, "git fetch -q");

    auto status = git::status(a);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->upstream, "origin/main");
    EXPECT_EQ(status->ahead, 3u);
    EXPECT_EQ(status->behind, 1u);

    // Diverged: only a fast-forward is allowed, and git's refusal is the error.
    const auto before = sh(a, "git rev-parse HEAD");
    auto pull = invoke(app, "git_pull", { { "workdir", a.string() } });
    ASSERT_FALSE(pull);
    EXPECT_NE(pull.error().find("fast-forward"), std::string::npos) << pull.error();
    EXPECT_EQ(sh(a, "git rev-parse HEAD"), before);

    // b pushes a new commit; a catches up by rebasing, pushes, and b pulls it.
    sh(a, "git rebase -q origin/main");
    auto push = invoke(app, "git_push", { { "workdir", a.string() } });
    ASSERT_TRUE(push) << push.error();
    EXPECT_EQ(sh(temp.path / "remote.git", "git log -1 --format=%s main"), "mine3");
    auto pulled = invoke(app, "git_pull", { { "workdir", b.string() } });
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_EQ(sh(b, "git log -1 --format=%s"), "mine3");
    auto caught_up = git::status(b);
    ASSERT_TRUE(caught_up);
    EXPECT_EQ(caught_up->ahead, 0u);
    EXPECT_EQ(caught_up->behind, 0u);
}

TEST_F(Git, RenamesAndAwkwardNamesAreLiteral)
{
    const auto repo = repository("names");
    commit_file(*this, repo, "old.txt", "content");
    sh(repo, "git mv old.txt 'new name.txt' && echo changed > 'say \"hi\" ü.txt' && touch '*' plain ':'");
    EXPECT_EQ(entries_of(repo), (std::vector<Entry> {
        { "R", " ", "new name.txt", "old.txt" },
        { "?", "?", "*" },
        { "?", "?", ":" },
        { "?", "?", "plain" },
        { "?", "?", "say \"hi\" \xC3\xBC.txt" },
    }));

    auto untracked_diff = git::diff(repo, "say \"hi\" ü.txt", false);
    ASSERT_TRUE(untracked_diff) << untracked_diff.error();
    EXPECT_EQ(*untracked_diff, "");

    // "*" and ":" are file names here, not patterns or pathspec magic.
    ASSERT_TRUE(git::stage(repo, "*"));
    ASSERT_TRUE(git::stage(repo, ":"));
    ASSERT_TRUE(git::stage(repo, "say \"hi\" ü.txt"));
    EXPECT_FALSE(git::stage(repo, ":/"));
    EXPECT_EQ(entries_of(repo), (std::vector<Entry> {
        { "A", " ", "*" },
        { "A", " ", ":" },
        { "R", " ", "new name.txt", "old.txt" },
        { "A", " ", "say \"hi\" \xC3\xBC.txt" },
        { "?", "?", "plain" },
    }));
    auto staged_diff = git::diff(repo, "say \"hi\" ü.txt", true);
    ASSERT_TRUE(staged_diff) << staged_diff.error();
    EXPECT_NE(staged_diff->find("+changed"), std::string::npos) << *staged_diff;
    EXPECT_FALSE(staged_diff->ends_with("\n"));
    ASSERT_TRUE(git::unstage(repo, "*"));
    EXPECT_EQ(entries_of(repo), (std::vector<Entry> {
        { "A", " ", ":" },
        { "R", " ", "new name.txt", "old.txt" },
        { "A", " ", "say \"hi\" \xC3\xBC.txt" },
        { "?", "?", "*" },
        { "?", "?", "plain" },
    }));
}

// A name that is no UTF-8 is listed in git's quoted form, which the page and the agents send back
// for the diff and the staging to act on the real bytes.
TEST_F(Git, NamesThatAreNoUtf8CanBeDiffedAndStaged)
{
    shell::HeadlessApp app { temp.path / "data" };
    Installed installed { app };
    const auto repo = repository("bytes");
    sh(repo, "printf 'one\\n' > \"$(printf 'caf\\351')\" && git add . && git commit -q -m one"
             " && printf 'two\\n' >> \"$(printf 'caf\\351')\" && printf 'new\\n' > \"$(printf 'n\\377w')\"");
    const std::string changed = R"("caf\351")", added = R"("n\377w")";
    EXPECT_EQ(entries_of(repo), (std::vector<Entry> { { " ", "M", changed }, { "?", "?", added } }));

    const Json workdir = repo.string();
    auto status = invoke(app, "git_status", { { "workdir", workdir } });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["files"][0]["path"], changed);
    auto diff = invoke(app, "git_diff", { { "workdir", workdir }, { "path", changed }, { "staged", false } });
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_NE(diff->get<std::string>().find("+two"), std::string::npos) << diff->dump();
    for (const auto& path : { changed, added }) {
        auto staged = invoke(app, "git_stage", { { "workdir", workdir }, { "path", path } });
        ASSERT_TRUE(staged) << staged.error();
    }
    EXPECT_EQ(entries_of(repo), (std::vector<Entry> { { "M", " ", changed }, { "A", " ", added } }));
    auto staged_diff = git::diff(repo, added, true);
    ASSERT_TRUE(staged_diff) << staged_diff.error();
    EXPECT_NE(staged_diff->find("+new"), std::string::npos) << *staged_diff;
    ASSERT_TRUE(git::unstage(repo, changed));
    EXPECT_EQ(entries_of(repo), (std::vector<Entry> { { " ", "M", changed }, { "A", " ", added } }));
}

TEST_F(Git, PathsFromTheStatusWorkBelowTheRoot)
{
    const auto repo = repository("nested");
    commit_file(*this, repo, "root.txt", "root");
    sh(repo, "mkdir sub && echo one > sub/x.txt && echo two >> root.txt");
    const auto sub = repo / "sub";
    auto status = git::status(sub);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(entries(*status), (std::vector<Entry> { { " ", "M", "root.txt" }, { "?", "?", "sub/x.txt" } }));

    for (const auto& file : status->files)
        ASSERT_TRUE(git::stage(sub, file.path)) << file.path;
    EXPECT_EQ(entries_of(sub), (std::vector<Entry> { { "M", " ", "root.txt" }, { "A", " ", "sub/x.txt" } }));
    auto diff = git::diff(sub, "root.txt", true);
    ASSERT_TRUE(diff);
    EXPECT_NE(diff->find("+two"), std::string::npos);
    ASSERT_TRUE(git::unstage(sub, "root.txt"));
    EXPECT_EQ(entries_of(sub)[0], (Entry { " ", "M", "root.txt" }));
}

TEST_F(Git, CommitTrimsTheMessage)
{
    const auto repo = repository("commit");
    sh(repo, "echo a > a.txt && git add a.txt");
    auto output = git::commit(repo, " \n\t Subject line\n\nBody line\n  \n");
    ASSERT_TRUE(output) << output.error();
    EXPECT_NE(output->find("Subject line"), std::string::npos) << *output;
    EXPECT_FALSE(output->ends_with("\n"));
    EXPECT_EQ(sh(repo, "git log -1 --format=%B"), "Subject line\n\nBody line");
    EXPECT_EQ(sh(repo, "git log --format=%s | wc -l"), "1");
}

TEST_F(Git, BranchesListedCreatedSwitchedDeleted)
{
    const auto repo = repository("branches");
    commit_file(*this, repo, "a", "one");
    // Tags named like two of the branches, which git's short ref names would turn into "heads/...".
    sh(repo, "git branch zeta && git branch Alpha && git tag main && git tag zeta");
    ASSERT_TRUE(git::create_branch(repo, "  topic \n"));
    commit_file(*this, repo, "t", "on topic");

    auto names = [&] {
        std::vector<std::pair<std::string, bool>> list;
        auto branches = git::list_branches(repo);
        EXPECT_TRUE(branches) << branches.error();
        for (const auto& branch : branches.value_or(std::vector<git::GitBranchInfo> {}))
            list.emplace_back(branch.name, branch.current);
        return list;
    };
    using List = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(names(), (List { { "Alpha", false }, { "main", false }, { "topic", true }, { "zeta", false } }));

    ASSERT_TRUE(git::switch_branch(repo, " main "));
    EXPECT_EQ(names(), (List { { "Alpha", false }, { "main", true }, { "topic", false }, { "zeta", false } }));
    auto status = git::status(repo);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->branch, "main");
    ASSERT_TRUE(git::switch_branch(repo, "zeta"));
    EXPECT_EQ(git::status(repo).value_or(git::GitStatusResult {}).branch, "zeta");
    ASSERT_TRUE(git::switch_branch(repo, "main"));

    auto unmerged = git::delete_branch(repo, "topic");
    ASSERT_FALSE(unmerged);
    EXPECT_NE(unmerged.error().find("not fully merged"), std::string::npos) << unmerged.error();
    ASSERT_TRUE(git::delete_branch(repo, " zeta"));
    EXPECT_EQ(names(), (List { { "Alpha", false }, { "main", true }, { "topic", false } }));
    EXPECT_EQ(sh(repo, "git tag"), "main\nzeta");

    auto missing = git::switch_branch(repo, "nope");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("fatal: ")) << missing.error();
}

TEST_F(Git, DiscoveryOrderAndKinds)
{
    const auto root = repository("work space");
    for (const char* child : { "b", "A" })
        sh(root / child, "git init -q");
    sh(root, "mkdir -p A/inner && git init -q A/inner && mkdir c d plain && echo 'gitdir: ../b/.git' > c/.git"
             " && ln -s ../nowhere d/.git && ln -s b link && touch file.git && ln -s b/.git/HEAD not-a-folder");

    auto found = git::find_repositories(root.string() + "/");
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> rows;
    for (const auto& repo : *found)
        rows.push_back(git::to_json(repo).dump());
    const std::string base = root.string();
    EXPECT_EQ(rows, (std::vector<std::string> {
        R"({"name":"work space","path":")" + base + R"(/","relativePath":"."})",
        R"({"name":"A","path":")" + base + R"(/A","relativePath":"A"})",
        R"({"name":"b","path":")" + base + R"(/b","relativePath":"b"})",
        R"({"name":"c","path":")" + base + R"(/c","relativePath":"c"})",
        R"({"name":"link","path":")" + base + R"(/link","relativePath":"link"})",
    }));

    auto children_only = git::find_repositories((root / "A").string());
    ASSERT_TRUE(children_only);
    ASSERT_EQ(children_only->size(), 2u);
    EXPECT_EQ((*children_only)[1].relative_path, "inner");

    auto none = git::find_repositories((root / "plain").string());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    for (const fs::path& bad : { root / "file.git", root / "missing", fs::path() }) {
        SCOPED_TRACE(bad.string());
        auto failed = git::find_repositories(bad.string());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Workspace directory does not exist");
    }
}

TEST_F(Git, CommandsAnswerTheRecordsAsJson)
{
    shell::HeadlessApp app { temp.path / "data" };
    Installed installed { app };
    const auto repo = repository("json");
    commit_file(*this, repo, "old", "x");
    sh(repo, "git mv old new");

    auto status = invoke(app, "git_status", { { "workdir", repo.string() } });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(), R"({"isRepository":true,"branch":"main","upstream":null,"ahead":0,"behind":0,)"
                              R"("files":[{"path":"new","originalPath":"old","indexStatus":"R","worktreeStatus":" "}]})");
    auto branches = invoke(app, "git_list_branches", { { "workdir", repo.string() } });
    ASSERT_TRUE(branches) << branches.error();
    EXPECT_EQ(branches->dump(), R"([{"name":"main","current":true}])");
    auto staged = invoke(app, "git_stage", { { "workdir", repo.string() }, { "path", "new" } });
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_TRUE(staged->is_null());
    auto diff = invoke(app, "git_diff", { { "workdir", repo.string() }, { "path", "new" }, { "staged", true } });
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_TRUE(diff->is_string());
    auto commit = invoke(app, "git_commit", { { "workdir", repo.string() }, { "message", " moved " } });
    ASSERT_TRUE(commit) << commit.error();
    EXPECT_EQ(sh(repo, "git log -1 --format=%s"), "moved");
}
