#include "discord/settings.h"

#include "discord/presence.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(Dotenv, ParsesEntriesAndSkipsWhatDoesNotParse)
{
    struct Case {
        std::string_view name;
        std::string text;
        Entries entries;
    };
    const std::vector<Case> cases = {
        { "plain lines and blanks around the sign", "A=1\nB = two words \n\nC=3", { { "A", "1" }, { "B", "two words" }, { "C", "3" } } },
        { "comments", "# note\n   # indented\nA=1 # trailing\nB=x#y\n", { { "A", "1" }, { "B", "x#y" } } },
        { "export prefix", "export A=1\nexport   B=2\nexportC=3\n", { { "A", "1" }, { "B", "2" }, { "exportC", "3" } } },
        { "single quotes are literal", "A='x # y'\nB='a\\nb'\nC=''\n", { { "A", "x # y" }, { "B", "a\\nb" }, { "C", "" } } },
        { "double quotes take escapes", "A=\"line\\nnext\"\nB=\"say \\\"hi\\\"\" # c\nC=\" padded \"\n",
            { { "A", "line\nnext" }, { "B", "say \"hi\"" }, { "C", " padded " } } },
        { "empty values", "A=\nB= # only a comment\n", { { "A", "" }, { "B", "" } } },
        { "unparseable lines are skipped", "no sign here\n=value\n1A=x\nA B=x\nC='open\nD=\"open\nE='x' junk\nF=ok\n",
            { { "F", "ok" } } },
        { "invalid UTF-8 value is skipped", "A=\xff\xfe\nB=fine\n", { { "B", "fine" } } },
        { "byte-order mark and CRLF", "\xEF\xBB\xBF" "A=1\r\nB='2'\r\n", { { "A", "1" }, { "B", "2" } } },
        { "repeated keys stay in order", "K=first\nK=second\n", { { "K", "first" }, { "K", "second" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(discord_rpc::parse_dotenv(c.text), c.entries);
    }
}

TEST(Settings, ClientIdLookupOrder)
{
    const std::string KEY(discord_rpc::CLIENT_ID_KEY);
    struct Case {
        std::string_view name;
        std::optional<std::string> variable;
        std::optional<std::string> here;   // ./.env
        std::optional<std::string> parent; // ../.env
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "blank variable turns presence off", "  \t", KEY + "=111\n", std::nullopt, "" },
        { "variable is trimmed", " 555 \t", KEY + "=111\n", std::nullopt, "555" },
        { "parent file when the working one lacks the key", std::nullopt, "OTHER=1\n", KEY + "=222\n", "222" },
        { "first of two entries wins", std::nullopt, KEY + "=333\n" + KEY + "=444\n", KEY + "=9\n", "333" },
        { "working file wins over the parent", std::nullopt, KEY + "=' 123 '\n", KEY + "=9\n", "123" },
        { "empty entry is found and ends the search", std::nullopt, KEY + "=\n", KEY + "=9\n", "" },
        { "unparseable entry is skipped", std::nullopt, KEY + "='open\n" + KEY + "=666\n", std::nullopt, "666" },
        { "invalid UTF-8 variable falls through", "\xff", KEY + "=777\n", std::nullopt, "777" },
        { "nothing anywhere gives the built-in id", std::nullopt, std::nullopt, std::nullopt, "42" },
        { "working file without the key and no parent", std::nullopt, "OTHER=1\n", std::nullopt, "42" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        std::filesystem::create_directories(temp.path / "work");
        if (c.here)
            temp.write("work/.env", *c.here);
        if (c.parent)
            temp.write(".env", *c.parent);
        ScopedEnv env;
        env.set(KEY, c.variable);
        ScopedCwd cwd(temp.path / "work");
        EXPECT_EQ(discord_rpc::resolve_client_id("42"), c.expected);
    }
}

TEST(Settings, UnreadableWorkingFileIsPassedOver)
{
    const std::string KEY(discord_rpc::CLIENT_ID_KEY);
    struct Case {
        std::string_view name;
        void (*make)(const std::filesystem::path& env_file);
    };
    const std::vector<Case> cases = {
        { "a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); } },
        // Opening a FIFO for reading would wait for a writer forever.
        { "a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        std::filesystem::create_directories(temp.path / "work");
        c.make(temp.path / "work" / ".env");
        temp.write(".env", KEY + "=888\n");
        ScopedEnv env;
        env.set(KEY, std::nullopt);
        ScopedCwd cwd(temp.path / "work");
        EXPECT_EQ(discord_rpc::dotenv_value(KEY), "888");
    }
}

TEST(Settings, ActivityReadsTheLargeImageEachTime)
{
    const std::string KEY(discord_rpc::LARGE_IMAGE_KEY);
    struct Case {
        std::string_view name;
        std::optional<std::string> variable;
        std::optional<std::string> here;
        std::string large_image;
    };
    const std::vector<Case> cases = {
        { "unset", std::nullopt, std::nullopt, "brambleyard" },
        { "blank variable", "   ", KEY + "=night\n", "brambleyard" },
        { "variable trimmed", " night ", std::nullopt, "night" },
        { "from the working file", std::nullopt, "export " + KEY + "=\"dawn\"\n", "dawn" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        if (c.here)
            temp.write(".env", *c.here);
        ScopedEnv env;
        env.set(KEY, c.variable);
        ScopedCwd cwd(temp.path);
        const discord_rpc::Activity activity = discord_rpc::activity(1700000000);
        EXPECT_EQ(activity.large_image, c.large_image);
        EXPECT_EQ(activity.large_text, "brambleyard");
        EXPECT_EQ(activity.start, 1700000000);
    }
}

} // namespace
