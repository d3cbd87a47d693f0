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
    for (auto& file : git::parse_status(bytes).files)
        entries.push_back({ file.path, file.original_path, file.index_status, file.worktree_status });
    return entries;
}

// Entries as porcelain v2 writes them with -z: a changed file, a rename or copy, a conflict.
const std::string ID = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";

std::string changed(std::string_view xy, std::string_view path)
{
    return "1 " + std::string(xy) + " N... 100644 100644 100644 " + ID + " " + ID + " " + std::string(path) + '\0';
}

// Without a source: the output cut short after the rename.
std::string moved(std::string_view xy, std::string_view path, std::optional<std::string_view> source)
{
    std::string record = "2 " + std::string(xy) + " N... 100644 100644 100644 " + ID + " " + ID + " R100 " + std::string(path) + '\0';
    if (source)
        record += std::string(*source) + '\0';
    return record;
}

std::string conflict(std::string_view xy, std::string_view path)
{
    return "u " + std::string(xy) + " N... 100644 100644 100644 100644 " + ID + " " + ID + " " + ID + " " + std::string(path)
        + '\0';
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
        { "staged, changed and untracked", changed("M.", "a.txt") + changed(".M", "b.txt") + "? dir/c.txt\0"s,
            { { "a.txt", {}, "M", " " }, { "b.txt", {}, " ", "M" }, { "dir/c.txt", {}, "?", "?" } } },
        { "rename: new path first, then the source", moved("R.", "new name.txt", "old name.txt") + changed(".M", "other"),
            { { "new name.txt", "old name.txt", "R", " " }, { "other", {}, " ", "M" } } },
        { "source that looks like an entry is still consumed", moved("R.", "b", "? a"), { { "b", "? a", "R", " " } } },
        { "copy and rename in the work tree", moved("C.", "copy", "orig") + moved(".R", "moved", "from"),
            { { "copy", "orig", "C", " " }, { "moved", "from", " ", "R" } } },
        { "rename as the last entry has no source", changed("M.", "a") + moved("RM", "b", std::nullopt),
            { { "a", {}, "M", " " }, { "b", {}, "R", "M" } } },
        { "conflicts go back among the changes in path order",
            changed(".M", "a") + changed(".M", "c") + conflict("UU", "b") + conflict("AA", "d") + "? e\0"s,
            { { "a", {}, " ", "M" }, { "b", {}, "U", "U" }, { "c", {}, " ", "M" }, { "d", {}, "A", "A" }, { "e", {}, "?", "?" } } },
        { "order by bytes, not by letters", changed(".M", "B") + changed(".M", "a") + conflict("UU", "_") + conflict("DU", "\xC3\xA9"),
            { { "B", {}, " ", "M" }, { "_", {}, "U", "U" }, { "a", {}, " ", "M" }, { "\xC3\xA9", {}, "D", "U" } } },
        { "a path that is no UTF-8 comes quoted, a letter as U+FFFD", "? caf\xE9.txt\0"s + changed(".\xFF", "x"),
            { { "x", {}, " ", "\xEF\xBF\xBD" }, { R"("caf\351.txt")", {}, "?", "?" } } },
        { "a rename from a path that is no UTF-8", moved("R.", "new", "old\xFF"), { { "new", R"("old\377")", "R", " " } } },
        { "non-ASCII, quotes and blanks kept exactly", "?  \"q\" \xC3\xA9 \0"s + changed(".M", " a  b "),
            { { " a  b ", {}, " ", "M" }, { " \"q\" \xC3\xA9 ", {}, "?", "?" } } },
        { "short and odd records skipped, empty pieces dropped", "\0\0" "1\0" "1 M.\0" "? \0" "x y\0" "1 .M x\0" "! ignored\0"s + changed(".M", "x") + "\0"s,
            { { "x", {}, " ", "M" } } },
        { "last entry without its NUL", "? a\0? b"s, { { "a", {}, "?", "?" }, { "b", {}, "?", "?" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries_of(c.bytes), c.expected);
    }
}

TEST(GitParse, StatusBranchLines)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> head, upstream;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> counts; // ahead, behind
    };
    const std::vector<Case> cases = {
        { "a branch with its upstream",
            "# branch.oid " + ID + "\0# branch.head main\0# branch.upstream origin/main\0# branch.ab +3 -1\0"s, "main",
            "origin/main", std::pair(3u, 1u) },
        { "no commit yet", "# branch.oid (initial)\0# branch.head main\0"s, "main", {}, {} },
        { "detached", "# branch.oid " + ID + "\0# branch.head (detached)\0"s, "(detached)", {}, {} },
        { "an upstream whose ref is gone has no counts", "# branch.head main\0# branch.upstream origin/gone\0"s, "main",
            "origin/gone", {} },
        { "counts that are no numbers are none", "# branch.head m\0# branch.ab +x -1\0# branch.upstream u\0"s, "m", "u", {} },
        { "counts beyond 32 bits are none", "# branch.ab +1 -4294967296\0"s, {}, {}, {} },
        { "counts without their signs are none", "# branch.ab 1 2\0"s, {}, {}, {} },
        { "other lines and entries around them", "# stash 2\0? a\0# branch.head x y\xFF\0"s + changed(".M", "b"),
            "x y\xEF\xBF\xBD", {}, {} },
        { "a line without a value", "# branch.head\0"s, {}, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = git::parse_status(c.bytes);
        EXPECT_EQ(status.head, c.head);
        EXPECT_EQ(status.upstream, c.upstream);
        ASSERT_EQ(status.counts.has_value(), c.counts.has_value());
        if (c.counts) {
            EXPECT_EQ(status.counts->ahead, c.counts->first);
            EXPECT_EQ(status.counts->behind, c.counts->second);
        }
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
        { "ref names without refs/heads/", "refs/heads/main\t*\nrefs/heads/heads/x\t \n", { { "main", true }, { "heads/x", false } } },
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

TEST(GitParse, QuotedPaths)
{
    struct Case {
        const char* name;
        std::string bytes, shown;
    };
    const std::vector<Case> cases = {
        { "UTF-8 as it is", "dir/caf\xC3\xA9 \"x\".txt", "dir/caf\xC3\xA9 \"x\".txt" },
        { "a control character in UTF-8 as it is", "a\tb\n", "a\tb\n" },
        { "an invalid byte in octal", "caf\xE9", R"("caf\351")" },
        { "a cut character in octal, a whole one kept", "\xC3\xA9\xE2\x82", "\"\xC3\xA9\\342\\202\"" },
        { "escapes beside an invalid byte", "\"\\\t\x01\x7F\xFF", R"("\"\\\t\001\177\377")" },
        { "a leading quote is quoted", "\"x\"", R"("\"x\"")" },
        { "a lone quote", "\"", R"("\"")" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(git::quote_path(c.bytes), c.shown);
        EXPECT_EQ(git::unquote_path(c.shown), c.bytes);
    }
    // What no quoting makes stands for itself.
    for (const std::string shown : { R"("a)", R"("a"b")", R"("\4")", R"("\400")", R"("\x")", R"("a\")", "\"" })
        EXPECT_EQ(git::unquote_path(shown), shown) << shown;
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
