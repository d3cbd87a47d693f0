#include "git/git.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

struct Entry {
    std::string path;
    std::optional<std::string> original;
    std::string x, y;
};

std::vector<Entry> entries_of(std::string_view bytes)
{
    std::vector<Entry> entries;
    for (auto& file : git::parse_status(bytes))
        entries.push_back({ file.path, file.original_path, file.index_status, file.worktree_status });
    return entries;
}

bool operator==(const Entry& a, const Entry& b)
{
    return a.path == b.path && a.original == b.original && a.x == b.x && a.y == b.y;
}

void PrintTo(const Entry& e, std::ostream* out)
{
    *out << "[" << e.x << e.y << " " << e.path << " <- " << e.original.value_or("null") << "]";
}

} // namespace

TEST(GitParse, StatusEntriesFromRawBytes)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Entry> expected;
    };
    const std::vector<Case> cases = {
        { "empty output", "", {} },
        { "staged, changed and untracked", "M  a.txt\0 M b.txt\0?? dir/c.txt\0"s,
            { { "a.txt", {}, "M", " " }, { "b.txt", {}, " ", "M" }, { "dir/c.txt", {}, "?", "?" } } },
        { "rename: new path first, then the source", "R  new name.txt\0old name.txt\0 M other\0"s,
            { { "new name.txt", "old name.txt", "R", " " }, { "other", {}, " ", "M" } } },
        { "source that looks like an entry is still consumed", "R  b\0?? a\0"s, { { "b", "?? a", "R", " " } } },
        { "copy and rename in the work tree", "C  copy\0orig\0 R moved\0from\0"s,
            { { "copy", "orig", "C", " " }, { "moved", "from", " ", "R" } } },
        { "rename as the last entry has no source", "M  a\0RM b\0"s, { { "a", {}, "M", " " }, { "b", {}, "R", "M" } } },
        { "conflict", "UU both.txt\0AA added twice\0"s,
            { { "both.txt", {}, "U", "U" }, { "added twice", {}, "A", "A" } } },
        { "invalid UTF-8 becomes U+FFFD", "?? caf\xE9.txt\0"s, { { "caf\xEF\xBF\xBD.txt", {}, "?", "?" } } },
        { "non-ASCII, quotes and blanks kept exactly", "??  \"q\" \xC3\xA9 \0"s, { { " \"q\" \xC3\xA9 ", {}, "?", "?" } } },
        { "short entries skipped, empty pieces dropped", "\0\0M\0AB\0?? \0 M x\0\0"s, { { "x", {}, " ", "M" } } },
        { "last entry without its NUL", "?? a\0?? b"s, { { "a", {}, "?", "?" }, { "b", {}, "?", "?" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries_of(c.bytes), c.expected);
    }
}

TEST(GitParse, AheadAndBehind)
{
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t ahead, behind;
    };
    const std::vector<Case> cases = {
        { "behind first, ahead second", "1\t3\n", 3, 1 },
        { "both zero", "0\t0", 0, 0 },
        { "empty", "", 0, 0 },
        { "one number", "5", 0, 0 },
        { "words are skipped", "x 2 y 7", 7, 2 },
        { "negative and signed are not numbers", "-1 +4 2", 0, 0 },
        { "beyond 32 bits is skipped", "4294967296 4294967295 1", 1, 4294967295u },
        { "Unicode white space separates", "2\xE3\x80\x80" "9", 9, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto counts = git::parse_ahead_behind(c.text);
        EXPECT_EQ(counts.ahead, c.ahead);
        EXPECT_EQ(counts.behind, c.behind);
    }
}

TEST(GitParse, BranchListing)
{
    struct Case {
        const char* name;
        std::string listing;
        std::vector<std::pair<std::string, bool>> expected;
    };
    const std::vector<Case> cases = {
        { "current marked by *", "feature\t \nmain\t*\n", { { "feature", false }, { "main", true } } },
        { "carriage returns dropped", "a\t*\r\nb\t \r\n", { { "a", true }, { "b", false } } },
        { "lines without a tab skipped", "\nnoise\nx\t*", { { "x", true } } },
        { "split at the first tab only", "odd\tx\t*\n", { { "odd", false } } },
        { "nothing listed", "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, bool>> got;
        for (const auto& branch : git::parse_branches(c.listing))
            got.emplace_back(branch.name, branch.current);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(GitParse, CommandErrorText)
{
    struct Case {
        const char* name;
        std::string err, out, expected;
    };
    const std::vector<Case> cases = {
        { "standard error trimmed", "  fatal: not a git repository\n", "ignored", "fatal: not a git repository" },
        { "standard output when stderr is blank", " \n", "nothing to commit, working tree clean\n",
            "nothing to commit, working tree clean" },
        { "nothing at all", "", "\n", "Git command failed" },
        { "invalid UTF-8 replaced", "bad \xFF\n", "", "bad \xEF\xBF\xBD" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(git::git_command_error(c.err, c.out), c.expected);
    }
}
