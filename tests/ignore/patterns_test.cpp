#include "ignore/patterns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct JudgeCase {
    const char* name;
    // Ignore files, lowest precedence first: the folder each is relative to, and its text.
    std::vector<std::pair<std::string, std::string>> files;
    std::string_view path;
    bool folder;
    ignore::Verdict verdict;
};

TEST(Ignore, JudgesAPathAsGitDoes)
{
    using ignore::Verdict;
    const JudgeCase cases[] = {
        { "a name pattern matches at any depth", { { "", "*.o\n" } }, "a/b/c.o", false, Verdict::Drop },
        { "no line matches", { { "", "*.o\n" } }, "a/b/c.c", false, Verdict::None },
        { "a slash anchors the pattern to its file's folder", { { "sub/", "/build\n" } }, "sub/build", true,
            Verdict::Drop },
        { "an anchored pattern does not match deeper", { { "sub/", "/build\n" } }, "sub/x/build", true,
            Verdict::None },
        { "a middle slash anchors too", { { "", "doc/a.txt\n" } }, "x/doc/a.txt", false, Verdict::None },
        { "a trailing slash matches folders only", { { "", "tmp/\n" } }, "tmp", false, Verdict::None },
        { "a trailing slash matches the folder", { { "", "tmp/\n" } }, "x/tmp", true, Verdict::Drop },
        { "the last matching line decides", { { "", "*.log\n!keep.log\n" } }, "keep.log", false, Verdict::Keep },
        { "a later line drops again", { { "", "!keep.log\n*.log\n" } }, "keep.log", false, Verdict::Drop },
        { "the deepest file decides before the outer ones", { { "", "*.txt\n" }, { "a/", "!b.txt\n" } }, "a/b.txt",
            false, Verdict::Keep },
        { "an outer file decides where the deeper says nothing", { { "", "*.txt\n" }, { "a/", "*.o\n" } },
            "a/b.txt", false, Verdict::Drop },
        { "comments, blank lines and a byte-order mark are no patterns", { { "", "\xEF\xBB\xBF# x\n\n#*\n" } },
            "x", false, Verdict::None },
        { "an escaped hash is a name", { { "", "\\#x\n" } }, "#x", false, Verdict::Drop },
        { "trailing blanks go", { { "", "a.txt  \n" } }, "a.txt", false, Verdict::Drop },
        { "an escaped trailing blank stays", { { "", "a\\ \n" } }, "a ", false, Verdict::Drop },
        { "the literal lead, then ** as at the start", { { "", "ab**/c\n" } }, "abx/y/c", false, Verdict::Drop },
        { "a line of slashes names nothing", { { "", "//\n!//\n" }, { "a/", "//\n" } }, "a/b", true,
            Verdict::None },
    };
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ignore::Source> sources;
        for (const auto& [base, text] : c.files)
            sources.push_back({ base, ignore::parse_file(text) });
        std::vector<const ignore::Source*> stack;
        for (const auto& source : sources)
            stack.push_back(&source);
        const std::string_view name = c.path.substr(c.path.rfind('/') + 1);
        EXPECT_EQ(ignore::judge(stack, c.path, name, c.folder), c.verdict);
    }
}

struct WildmatchCase {
    std::string_view pattern, text;
    bool matches;
};

void expect_wildmatch(std::span<const WildmatchCase> cases)
{
    for (const WildmatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::string(c.text));
        EXPECT_EQ(ignore::wildmatch(c.pattern, c.text), c.matches);
    }
}

TEST(Ignore, Wildmatch)
{
    const WildmatchCase cases[] = {
        { "*.c", "a.c", true },
        { "*.c", "d/a.c", false },
        { "a/**/b", "a/b", true },
        { "a/**/b", "a/x/y/b", true },
        { "**/b", "b", true },
        { "a/**", "a/x/y", true },
        { "a**b", "axxb", true },
        { "a**b", "a/b", false },
        { "[a-c]x", "bx", true },
        { "[!a-c]x", "bx", false },
        { "[^a]x", "bx", true },
        { "\\*", "*", true },
        { "\\*", "x", false },
        { "[unclosed", "u", false },
        { "?", "/", false },
        { "[[:upper:]]", "Q", true },
        // Git's space class is space, tab, CR and LF.
        { "a[[:space:]]", "a ", true },
        { "a[[:space:]]", "a\t", true },
        { "a[[:space:]]", "a\r", true },
        { "a[[:space:]]", "a\n", true },
        { "a[[:space:]]", "a\v", false },
        { "a[[:space:]]", "a\f", false },
        { "[![:space:]]", "\v", true },
        // A class git does not know makes the pattern match nothing.
        { "[[:foo:]a]*", "a", false },
        { "[[:foo:]a]*", "ab", false },
        { "[![:foo:]]", "x", false },
        // "[:" without ":]" is a "[" among the members.
        { "[a[:b]*", "[x", true },
        { "[a[:b]*", ":x", true },
        { "[a[:b]*", "bx", true },
        { "[a[:b]*", "cx", false },
        { "[[:a]b:]]", "[b:]]", true },
        { "[[:a]b:]]", "[b:]", false },
        // "**\/" reads as "**/", without the zero-folder case.
        { R"(**\/b)", "y/x/b", true },
        { R"(**\/b)", "x/b", true },
        { R"(**\/b)", "b", false },
        { R"(a/**\/b)", "a/b", false },
        { R"(a/**\/b)", "a/x/y/b", true },
    };
    expect_wildmatch(cases);
}

TEST(Ignore, WildmatchAgreesWithGitsOwnCases)
{
    // git's wildmatch test table (t3070), the column for path matching with case: pattern, text.
    const WildmatchCase cases[] = {
        { "foo", "foo", true },
        { "bar", "foo", false },
        { "", "", true },
        { "???", "foo", true },
        { "??", "foo", false },
        { "*", "foo", true },
        { "f*", "foo", true },
        { "*f", "foo", false },
        { "*foo*", "foo", true },
        { "*ob*a*r*", "foobar", true },
        { "*ab", "aaaaaaabababab", true },
        { R"(foo\*)", "foo*", true },
        { R"(foo\*bar)", "foobar", false },
        { R"(f\\oo)", R"(f\oo)", true },
        { "*[al]?", "ball", true },
        { "[ten]", "ten", false },
        { "**[!te]", "ten", true },
        { "**[!ten]", "ten", false },
        { "t[a-g]n", "ten", true },
        { "t[!a-g]n", "ten", false },
        { "t[!a-g]n", "ton", true },
        { "t[^a-g]n", "ton", true },
        { "a[]]b", "a]b", true },
        { "a[]-]b", "a-b", true },
        { "a[]-]b", "a]b", true },
        { "a[]-]b", "aab", false },
        { "a[]a-]b", "aab", true },
        { "]", "]", true },
        { "foo*bar", "foo/baz/bar", false },
        { "foo**bar", "foo/baz/bar", false },
        { "foo**bar", "foobazbar", true },
        { "foo/**/bar", "foo/baz/bar", true },
        { "foo/**/**/bar", "foo/baz/bar", true },
        { "foo/**/bar", "foo/b/a/z/bar", true },
        { "foo/**/**/bar", "foo/b/a/z/bar", true },
        { "foo/**/bar", "foo/bar", true },
        { "foo/**/**/bar", "foo/bar", true },
        { "foo?bar", "foo/bar", false },
        { "foo[/]bar", "foo/bar", false },
        { "foo[^a-z]bar", "foo/bar", false },
        { "f[^eiu][^eiu][^eiu][^eiu][^eiu]r", "foo/bar", false },
        { "f[^eiu][^eiu][^eiu][^eiu][^eiu]r", "foo-bar", true },
        { "**/foo", "foo", true },
        { "**/foo", "/foo", true },
        { "**/foo", "bar/baz/foo", true },
        { "*/foo", "bar/baz/foo", false },
        { "**/bar*", "foo/bar/baz", false },
        { "**/bar/*", "deep/foo/bar/baz", true },
        { "**/bar/*", "deep/foo/bar/baz/", false },
        { "**/bar/**", "deep/foo/bar/baz/", true },
        { "**/bar/*", "deep/foo/bar", false },
        { "**/bar/**", "deep/foo/bar/", true },
        { "**/bar**", "foo/bar/baz", false },
        { "*/bar/**", "foo/bar/baz/x", true },
        { "*/bar/**", "deep/foo/bar/baz/x", false },
        { "**/bar/*/*", "deep/foo/bar/baz/x", true },
        { "a[c-c]st", "acrt", false },
        { "a[c-c]rt", "acrt", true },
        { "[!]-]", "]", false },
        { "[!]-]", "a", true },
        { R"(\)", "", false },
        { R"(\)", R"(\)", false },
        { R"(*/\)", R"(/\)", false },
        { R"(*/\\)", R"(/\)", true },
        { "foo", "foo", true },
        { "@foo", "@foo", true },
        { "@foo", "foo", false },
        { R"(\[ab])", "[ab]", true },
        { "[[]ab]", "[ab]", true },
        { "[[:]ab]", "[ab]", true },
        { "[[::]ab]", "[ab]", false },
        { "[[:digit]ab]", "[ab]", true },
        { R"([\[:]ab])", "[ab]", true },
        { R"(\??\?b)", "?a?b", true },
        { R"(\a\b\c)", "abc", true },
        { "", "foo", false },
        { "**/t[o]", "foo/bar/baz/to", true },
        { "[[:alpha:]][[:digit:]][[:upper:]]", "a1B", true },
        { "[[:digit:][:upper:][:space:]]", "a", false },
        { "[[:digit:][:upper:][:space:]]", "A", true },
        { "[[:digit:][:upper:][:space:]]", "1", true },
        { "[[:digit:][:upper:][:spaci:]]", "1", false },
        { "[[:digit:][:upper:][:space:]]", " ", true },
        { "[[:digit:][:upper:][:space:]]", ".", false },
        { "[[:digit:][:punct:][:space:]]", ".", true },
        { "[[:xdigit:]]", "5", true },
        { "[[:xdigit:]]", "f", true },
        { "[[:xdigit:]]", "D", true },
        { "[[:alnum:][:alpha:][:blank:][:cntrl:][:digit:][:graph:][:lower:][:print:][:punct:][:space:][:upper:][:xdigit:]]", "_", true },
        { "[^[:alnum:][:alpha:][:blank:][:cntrl:][:digit:][:lower:][:space:][:upper:][:xdigit:]]", ".", true },
        { "[a-c[:digit:]x-z]", "5", true },
        { "[a-c[:digit:]x-z]", "b", true },
        { "[a-c[:digit:]x-z]", "y", true },
        { "[a-c[:digit:]x-z]", "q", false },
        { R"([\\-^])", "]", true },
        { R"([\\-^])", "[", false },
        { R"([\-_])", "-", true },
        { R"([\]])", "]", true },
        { R"([\]])", R"(\])", false },
        { R"([\]])", R"(\)", false },
        { "a[]b", "ab", false },
        { "a[]b", "a[]b", false },
        { "ab[", "ab[", false },
        { "[!", "ab", false },
        { "[-", "ab", false },
        { "[-]", "-", true },
        { "[a-", "-", false },
        { "[!a-", "-", false },
        { "[--A]", "-", true },
        { "[--A]", "5", true },
        { "[ --]", " ", true },
        { "[ --]", "$", true },
        { "[ --]", "-", true },
        { "[ --]", "0", false },
        { "[---]", "-", true },
        { "[------]", "-", true },
        { "[a-e-n]", "j", false },
        { "[a-e-n]", "-", true },
        { "[!------]", "a", true },
        { "[]-a]", "[", false },
        { "[]-a]", "^", true },
        { "[!]-a]", "^", false },
        { "[!]-a]", "[", true },
        { "[a^bc]", "^", true },
        { "[a-]b]", "-b]", true },
        { R"([\])", R"(\)", false },
        { R"([\\])", R"(\)", true },
        { R"([!\\])", R"(\)", false },
        { R"([A-\\])", "G", true },
        { "b*a", "aaabbb", false },
        { "*ba*", "aabcaa", false },
        { "[,]", ",", true },
        { R"([\\,])", ",", true },
        { R"([\\,])", R"(\)", true },
        { "[,-.]", "-", true },
        { "[,-.]", "+", false },
        { "[,-.]", "-.]", false },
        { R"([\1-\3])", "2", true },
        { R"([\1-\3])", "3", true },
        { R"([\1-\3])", "4", false },
        { R"([[-\]])", R"(\)", true },
        { R"([[-\]])", "[", true },
        { R"([[-\]])", "]", true },
        { R"([[-\]])", "-", false },
        { "-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-m-70-iso8859-1", true },
        { "-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-X-70-iso8859-1", false },
        { "-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-/-70-iso8859-1", false },
        { "/*/*/*/*/*/*/12/*/*/*/m/*/*/*", "/adobe/courier/bold/o/normal//12/120/75/75/m/70/iso8859/1", true },
        { "/*/*/*/*/*/*/12/*/*/*/m/*/*/*", "/adobe/courier/bold/o/normal//12/120/75/75/X/70/iso8859/1", false },
        { "**/*a*b*g*n*t", "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txt", true },
        { "**/*a*b*g*n*t", "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txtz", false },
        { "*/*/*", "foo", false },
        { "*/*/*", "foo/bar", false },
        { "*/*/*", "foo/bba/arr", true },
        { "*/*/*", "foo/bb/aa/rr", false },
        { "**/**/**", "foo/bb/aa/rr", true },
        { "*X*i", "abcXdefXghi", true },
        { "*X*i", "ab/cXd/efXg/hi", false },
        { "*/*X*/*/*i", "ab/cXd/efXg/hi", true },
        { "**/*X*/**/*i", "ab/cXd/efXg/hi", true },
        { "fo", "foo", false },
        { "foo/bar", "foo/bar", true },
        { "foo/*", "foo/bar", true },
        { "foo/*", "foo/bba/arr", false },
        { "foo/**", "foo/bba/arr", true },
        { "foo*", "foo/bba/arr", false },
        { "foo**", "foo/bba/arr", false },
        { "foo/*arr", "foo/bba/arr", false },
        { "foo/**arr", "foo/bba/arr", false },
        { "foo/*z", "foo/bba/arr", false },
        { "foo/**z", "foo/bba/arr", false },
        { "foo?bar", "foo/bar", false },
        { "foo[/]bar", "foo/bar", false },
        { "foo[^a-z]bar", "foo/bar", false },
        { "*Xg*i", "ab/cXd/efXg/hi", false },
        { "[A-Z]", "a", false },
        { "[A-Z]", "A", true },
        { "[a-z]", "A", false },
        { "[a-z]", "a", true },
        { "[[:upper:]]", "a", false },
        { "[[:upper:]]", "A", true },
        { "[[:lower:]]", "A", false },
        { "[[:lower:]]", "a", true },
        { "[B-Za]", "A", false },
        { "[B-Za]", "a", true },
        { "[B-a]", "A", false },
        { "[B-a]", "a", true },
        { "[Z-y]", "z", false },
        { "[Z-y]", "Z", true },
    };
    expect_wildmatch(cases);
}

// A line of an ignore file comes from the repository being walked. Retrying every start of every
// star took minutes for one of these names, and years for most: each must answer, and rightly.
TEST(Ignore, WildmatchAnswersPatternsOfManyStars)
{
    const auto repeated = [](std::string_view part, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += part;
        return text;
    };
    struct Case {
        std::string name, pattern, text;
        bool matches;
    };
    const std::vector<Case> cases = {
        { "stars within a name, no match", repeated("*a", 16) + "*b", std::string(200, 'a'), false },
        { "stars within a name, a match", repeated("*a", 16) + "*b", std::string(200, 'a') + "b", true },
        { "stars that may not cross a slash", repeated("*a", 16) + "*b", repeated("a", 100) + "/b", false },
        { "folders of any depth, no match", repeated("**/a/", 10) + "b", repeated("a/", 100) + "a", false },
        { "folders of any depth, a match", repeated("**/a/", 10) + "b", repeated("a/", 100) + "b", true },
        { "folders and stars", repeated("**/*a*/", 8) + "*b", repeated("xa/", 60) + "xx", false },
        { "escaped slashes", repeated(R"(**\/a)", 8) + "*b", repeated("y/a", 60), false },
        { "many folder runs with one folder each between", repeated("**/*/", 30) + "x", repeated("a/", 80) + "b", false },
        { "many folder runs, a match", repeated("**/**/*/", 20) + "b", repeated("a/", 80) + "b", true },
    };
    // Run apart, so a match that never ends fails here instead of holding the suite.
    auto answers = std::make_shared<std::promise<std::vector<bool>>>();
    std::future<std::vector<bool>> answered = answers->get_future();
    std::thread([cases, answers] {
        std::vector<bool> matched;
        for (const Case& c : cases)
            matched.push_back(ignore::wildmatch(c.pattern, c.text));
        answers->set_value(std::move(matched));
    }).detach();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "no answer within 30 seconds";
    const std::vector<bool> matched = answered.get();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(matched[i], cases[i].matches);
    }
}

} // namespace
