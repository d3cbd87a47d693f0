#include "memory/walker.h"

#include "memory/filter.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string run(const fs::path& folder, std::vector<std::string> argv)
{
    sys::SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = sys::environment_with({});
    options.cwd = folder;
    auto output = sys::run_captured(std::move(options));
    EXPECT_TRUE(output && output->status.success()) << options.argv[0] << ": " << (output ? output->err : output.error());
    return output ? output->out : std::string();
}

void git(const fs::path& folder, std::vector<std::string> arguments)
{
    std::vector<std::string> argv = { "git", "-c", "user.name=t", "-c", "user.email=t@example.com" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    run(folder, std::move(argv));
}

bool passes_path_rules(const std::string& relative)
{
    const fs::path path = relative;
    return !memory::indexer::is_excluded_path(path.native(), path.filename().native());
}

std::set<std::string> walked(const fs::path& root, std::uint64_t* errors = nullptr)
{
    std::set<std::string> files;
    const auto counted = memory::walker::walk(root, [&](const memory::walker::WalkedFile& file) {
        EXPECT_TRUE(files.insert(file.relative).second) << "twice: " << file.relative;
        struct stat info {};
        EXPECT_EQ(::fstatat(file.folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW), 0) << file.relative;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << file.relative;
        return true;
    });
    if (errors)
        *errors = counted;
    std::set<std::string> kept;
    for (const auto& file : files)
        if (passes_path_rules(file))
            kept.insert(file);
    return kept;
}

// What git lists, cut down to the existing regular files that pass the path rules.
std::set<std::string> git_listed(const fs::path& root)
{
    const std::string out = run(root, { "git", "ls-files", "-z", "--others", "--exclude-standard", "--cached" });
    std::set<std::string> files;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\0', start);
        const std::string path = out.substr(start, end - start);
        start = end + 1;
        struct stat info {};
        if (::lstat((root / path).c_str(), &info) == 0 && S_ISREG(info.st_mode) && passes_path_rules(path))
            files.insert(path);
    }
    return files;
}

struct Repo {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // path below the repository, content
    std::vector<std::string> tracked;                        // added with -f and committed
    std::vector<std::string> deleted;                        // tracked, then removed
    std::string exclude;                                     // info/exclude
    std::string global;                                      // core.excludesFile, in HOME
    std::string root;                                        // the walked folder below the top
    std::string excludes_file;                               // core.excludesFile naming a file of the tree
};

TEST(Walker, ListsWhatGitLists)
{
    const std::vector<Repo> repos = {
        { "negated patterns at two depths",
            { { ".gitignore", "*.log\n!keep.log\nout/\n" }, { "a.log", "" }, { "keep.log", "" }, { "src/b.log", "" },
                { "src/keep.log", "" }, { "out/x.c", "" }, { "out/keep.log", "" }, { "src/out/y.c", "" }, { "main.c", "" },
                { "src/.gitignore", "!b.log\nkeep.log\n" } } },
        { "folder-only pattern",
            { { ".gitignore", "gen/\n" }, { "gen/a.c", "" }, { "sub/gen/b.c", "" }, { "other/gen", "" } } },
        { "anchored patterns",
            { { ".gitignore", "/top.txt\nsub/only.txt\n" }, { "top.txt", "" }, { "sub/top.txt", "" }, { "sub/only.txt", "" },
                { "x/sub/only.txt", "" } } },
        { "double stars",
            { { ".gitignore", "**/gen/\nlogs/**\na/**/z.txt\nmid**dle\n" }, { "gen/a", "" }, { "p/q/gen/b", "" },
                { "logs/x/y", "" }, { "logs/k", "" }, { "a/z.txt", "" }, { "a/b/c/z.txt", "" }, { "b/z.txt", "" },
                { "middle", "" }, { "mid/dle", "" }, { "midxxdle", "" } } },
        { "a lead before a double star is compared apart, the star then crossing folders",
            { { ".gitignore", "ab**/c\nq/x**/**\n" }, { "abx/y/c", "" }, { "abx/c", "" }, { "ab/c", "" }, { "abx/d", "" },
                { "zab/y/c", "" }, { "q/xz", "" }, { "q/yz", "" } } },
        { "classes",
            { { ".gitignore", "file[0-9].txt\n[!a]x.md\n*.[ch]\nq[[:digit:]]\n[]]r\n" }, { "file1.txt", "" },
                { "fileA.txt", "" }, { "ax.md", "" }, { "bx.md", "" }, { "m.c", "" }, { "m.h", "" }, { "m.cc", "" },
                { "q1", "" }, { "qa", "" }, { "]r", "" }, { "xr", "" } } },
        { "escaped hash and bang",
            { { ".gitignore", "\\#hash\n\\!bang\n#comment\n!\n" }, { "#hash", "" }, { "!bang", "" }, { "comment", "" },
                { "#comment", "" } } },
        { "trailing blanks",
            { { ".gitignore", "trail.txt   \nspace\\ \ncr.txt\r\n   \n" }, { "trail.txt", "" }, { "space ", "" },
                { "space", "" }, { "cr.txt", "" } } },
        { "a deeper file keeps what a higher one dropped",
            { { ".gitignore", "*.tmp\n" }, { "sub/.gitignore", "!keep.tmp\n" }, { "a.tmp", "" }, { "sub/keep.tmp", "" },
                { "sub/b.tmp", "" } } },
        { "a .gitignore above the root",
            { { ".gitignore", "sub/skip.txt\n*.bak\nsub/deep/\n" }, { "sub/skip.txt", "" }, { "sub/a.bak", "" },
                { "sub/ok.txt", "" }, { "sub/deep/x.txt", "" }, { "sub/in/skip.txt", "" }, { "elsewhere.txt", "" } },
            {}, {}, "", "", "sub" },
        { "a root inside an ignored folder",
            { { ".gitignore", "gen/\n" }, { "gen/a.txt", "" }, { "gen/b.txt", "" } }, { "gen/a.txt" }, {}, "", "", "gen" },
        { "info/exclude", { { "a.secret", "" }, { "b.txt", "" }, { "c/d.secret", "" } }, {}, {}, "*.secret\n" },
        { "global excludes file", { { "x.glob", "" }, { "y.txt", "" } }, {}, {}, "", "*.glob\n" },
        { "info/exclude over the global file, .gitignore over both",
            { { ".gitignore", "!c.both\n" }, { "a.both", "" }, { "b.both", "" }, { "c.both", "" } }, {}, {},
            "*.both\n!b.both\n", "*.both\n" },
        { "tracked files matching a pattern",
            { { ".gitignore", "*.gen\nlib3p/\n" }, { "a.gen", "" }, { "b.gen", "" }, { "lib3p/lib.c", "" },
                { "lib3p/other.c", "" }, { "lib3p/deep/more.c", "" } },
            { "a.gen", "lib3p/lib.c" } },
        { "a deleted tracked file", { { "stay.c", "" }, { "gone.c", "" } }, { "stay.c", "gone.c" }, { "gone.c" } },
        { "no re-inclusion inside an ignored folder",
            { { ".gitignore", "ex/\n!ex/keep.c\n" }, { "ex/keep.c", "" }, { "ex/a.c", "" } } },
        { "hidden entries and excluded folders",
            { { ".env.local", "" }, { ".hidden/x", "" }, { "node_modules/p/index.js", "" }, { "src/Build/o.c", "" } } },
        { "a relative excludes file is read from the top, the root a subfolder",
            { { "rules", "*.top\n" }, { "sub/rules", "*.sub\n" }, { "sub/a.top", "" }, { "sub/b.sub", "" },
                { "sub/c.txt", "" } },
            {}, {}, "", "", "sub", "rules" },
    };
    for (const Repo& repo : repos) {
        SCOPED_TRACE(repo.name);
        TempDir temp;
        const fs::path home = temp.path / "home";
        fs::create_directories(home);
        ScopedEnv env { { "HOME", home.string() }, { "XDG_CONFIG_HOME", std::nullopt }, { "GIT_CONFIG_NOSYSTEM", "1" } };
        const fs::path top = temp.path / "repo";
        fs::create_directories(top);
        git(top, { "init", "-q" });
        for (const auto& [path, content] : repo.files)
            temp.write(fs::path("repo") / path, content);
        if (!repo.exclude.empty())
            temp.write("repo/.git/info/exclude", repo.exclude);
        if (!repo.global.empty()) {
            temp.write("home/global-ignore", repo.global);
            git(top, { "config", "--global", "core.excludesFile", "~/global-ignore" });
        }
        if (!repo.excludes_file.empty())
            git(top, { "config", "core.excludesFile", repo.excludes_file });
        if (!repo.tracked.empty()) {
            std::vector<std::string> add = { "add", "-f", "--" };
            add.insert(add.end(), repo.tracked.begin(), repo.tracked.end());
            git(top, add);
            git(top, { "commit", "-q", "-m", "tracked" });
        }
        for (const auto& path : repo.deleted)
            fs::remove(top / path);
        const fs::path root = repo.root.empty() ? top : top / repo.root;
        std::uint64_t errors = 0;
        EXPECT_EQ(walked(root, &errors), git_listed(root));
        EXPECT_EQ(errors, 0u);
    }
}

TEST(Walker, ListsWhatGitListsInThisCheckout)
{
    TempDir temp;
    ScopedEnv env { { "HOME", temp.path.string() }, { "XDG_CONFIG_HOME", std::nullopt }, { "GIT_CONFIG_NOSYSTEM", "1" } };
    const fs::path checkout = BRAMBLEYARD_SOURCE_DIR;
    const auto ours = walked(checkout);
    EXPECT_EQ(ours, git_listed(checkout));
    EXPECT_GT(ours.size(), 100u);
}

TEST(Walker, DotIgnoreFiles)
{
    struct Case {
        std::string name;
        bool repository;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> tracked;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        { "outside a repository, .gitignore means nothing",
            false,
            { { ".ignore", "*.o\n!keep.o\ntmp/\n" }, { ".gitignore", "*.c\n" }, { "a.o", "" }, { "keep.o", "" }, { "a.c", "" },
                { "tmp/x", "" }, { "sub/.ignore", "keep.o\n" }, { "sub/keep.o", "" }, { "sub/b.txt", "" } },
            {},
            { ".ignore", ".gitignore", "keep.o", "a.c", "sub/.ignore", "sub/b.txt" } },
        { "in a repository .ignore drops tracked files too",
            true,
            { { ".ignore", "*.tracked\n" }, { "a.tracked", "" }, { "b.txt", "" } },
            { "a.tracked", "b.txt" },
            { ".ignore", "b.txt" } },
        { "a .ignore keep beats .gitignore",
            true,
            { { ".gitignore", "*.log\n" }, { ".ignore", "!wanted.log\n" }, { "wanted.log", "" }, { "other.log", "" } },
            {},
            { ".gitignore", ".ignore", "wanted.log" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        ScopedEnv env { { "HOME", temp.path.string() }, { "XDG_CONFIG_HOME", std::nullopt }, { "GIT_CONFIG_NOSYSTEM", "1" } };
        const fs::path root = temp.path / "space";
        fs::create_directories(root);
        if (c.repository)
            git(root, { "init", "-q" });
        for (const auto& [path, content] : c.files)
            temp.write(fs::path("space") / path, content);
        if (!c.tracked.empty()) {
            std::vector<std::string> add = { "add", "-f", "--" };
            add.insert(add.end(), c.tracked.begin(), c.tracked.end());
            git(root, add);
        }
        EXPECT_EQ(walked(root), c.expected);
    }
}

TEST(Walker, AGitThatBreaksIsAWalkError)
{
    // Git killed mid-walk says nothing about the repository: "not a repository" would drop its
    // ignore rules and "nothing tracked" its tracked files, so the walk says it went wrong.
    const fs::path real_git = sys::find_executable("git", std::getenv("PATH") ? std::getenv("PATH") : "");
    ASSERT_FALSE(real_git.empty());
    for (const char* broken : { "rev-parse", "ls-files" }) {
        SCOPED_TRACE(broken);
        TempDir temp;
        const fs::path root = temp.path / "space";
        fs::create_directories(root);
        git(root, { "init", "-q" });
        temp.write("space/a.txt", "a");
        // Our global options come before the command, so it is looked for among all arguments.
        temp.write("bin/git", std::string("#!/bin/sh\ncase \" $* \" in *\" ") + broken + " \"*) kill -9 $$ ;; esac\nexec "
                + real_git.string() + " \"$@\"\n");
        fs::permissions(temp.path / "bin" / "git", fs::perms::owner_all);
        ScopedEnv env { { "HOME", temp.path.string() }, { "XDG_CONFIG_HOME", std::nullopt },
            { "PATH", (temp.path / "bin").string() + ":" + std::getenv("PATH") } };
        std::uint64_t errors = 0;
        walked(root, &errors);
        EXPECT_EQ(errors, 1u);
    }
}

TEST(Walker, LinksAreNeitherFollowedNorRead)
{
    TempDir temp;
    ScopedEnv env { { "HOME", temp.path.string() }, { "XDG_CONFIG_HOME", std::nullopt } };
    const fs::path root = temp.path / "space";
    temp.write("space/a.txt", "");
    temp.write("space/real-ignore", "a.txt\n");
    temp.write("outside/secret.txt", "");
    fs::create_symlink("real-ignore", root / ".ignore");
    fs::create_symlink(temp.path / "outside", root / "folder-link");
    fs::create_symlink(temp.path / "outside" / "secret.txt", root / "file-link.txt");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(walked(root), (std::set<std::string> { "a.txt", "real-ignore" }));
}

TEST(Walker, CountsFoldersItCannotOpen)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder (ctest runs this as an unprivileged user)";
    TempDir temp;
    temp.write("space/ok.txt", "");
    temp.write("space/locked/x.txt", "");
    fs::permissions(temp.path / "space" / "locked", fs::perms::none);
    std::uint64_t errors = 0;
    EXPECT_EQ(walked(temp.path / "space", &errors), (std::set<std::string> { "ok.txt" }));
    EXPECT_EQ(errors, 1u);
    fs::permissions(temp.path / "space" / "locked", fs::perms::owner_all);
}

} // namespace
