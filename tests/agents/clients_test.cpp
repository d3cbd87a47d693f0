#include "agents/clients.h"

#include "mcp/state.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "support/fake_home.h"
#include "support/invoke.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* ENDPOINT = "http://127.0.0.1:4242/mcp";
constexpr const char* TOKEN = "0123456789abcdef";

const agents::McpClient& row(std::string_view id)
{
    for (const auto& client : agents::mcp_clients())
        if (client.id == id)
            return client;
    throw std::logic_error("no such row");
}

std::map<std::string, Json> by_id(const std::vector<agents::McpClientStatus>& statuses)
{
    std::map<std::string, Json> rows;
    for (const auto& status : statuses)
        rows[status.id] = Json(status);
    return rows;
}

// What each tool keeps after our registration, as the real tools write it (Claude Code and Codex
// CLI through their own command lines), and the forms that came before.
TEST(McpClients, OnlyTheFormWeWriteCountsAsConfigured)
{
    using enum agents::McpClientKind;
    using enum agents::Registration;
    struct Case {
        const char* name;
        agents::McpClientKind kind;
        const char* file;
        std::string text;
        agents::Registration expected;
    };
    const std::string codex_ours = std::string("[mcp_servers.brambleyard]\nurl = \"") + ENDPOINT
        + "\"\nbearer_token_env_var = \"BRAMBLEYARD_MCP_TOKEN\"\n";
    const Case cases[] = {
        { "claude as its CLI writes ours", ClaudeCode, ".claude.json",
            R"({"numStartups": 3, "mcpServers": {"brambleyard": {"type": "http", "url": "${BRAMBLEYARD_MCP_URL}",
                "headers": {"Authorization": "Bearer ${BRAMBLEYARD_MCP_TOKEN}"}}}})",
            Current },
        { "claude with the address and token written out", ClaudeCode, ".claude.json",
            R"({"mcpServers":{"brambleyard":{"type":"http","url":"http://127.0.0.1:4242/mcp","headers":{"Authorization":"Bearer 0123456789abcdef"}}}})",
            Outdated },
        { "claude with a literal token", ClaudeCode, ".claude.json",
            R"({"mcpServers":{"brambleyard":{"url":"${BRAMBLEYARD_MCP_URL}","headers":{"Authorization":"Bearer 0123"}}}})", Outdated },
        { "claude without the header", ClaudeCode, ".claude.json", R"({"mcpServers":{"brambleyard":{"url":"${BRAMBLEYARD_MCP_URL}"}}})",
            Outdated },
        { "claude missing level", ClaudeCode, ".claude.json", R"({"mcpServers":{"url":"${BRAMBLEYARD_MCP_URL}"}})", None },
        { "claude no file", ClaudeCode, "unused", "", None },
        { "codex as its CLI writes ours, among other sections", CodexCli, ".codex/config.toml",
            "[other]\nx = 1\n" + codex_ours + "[later]\ny = 2\n", Current },
        { "codex for another port", CodexCli, ".codex/config.toml",
            "[mcp_servers.brambleyard]\nurl = \"http://127.0.0.1:1/mcp\"\nbearer_token_env_var = \"BRAMBLEYARD_MCP_TOKEN\"\n",
            Outdated },
        { "codex endpoint only in a later section", CodexCli, ".codex/config.toml",
            std::string("[mcp_servers.brambleyard]\nurl = \"http://127.0.0.1:1/mcp\"\n[mcp_servers.other]\nurl = \"") + ENDPOINT
                + "\"\nbearer_token_env_var = \"BRAMBLEYARD_MCP_TOKEN\"\n",
            Outdated },
        { "codex without the variable", CodexCli, ".codex/config.toml",
            std::string("[mcp_servers.brambleyard]\nurl = \"") + ENDPOINT + "\"\n", Outdated },
        { "codex endpoint as a longer address", CodexCli, ".codex/config.toml",
            std::string("[mcp_servers.brambleyard]\nurl = \"") + ENDPOINT + "/x\"\nbearer_token_env_var = \"BRAMBLEYARD_MCP_TOKEN\"\n",
            Outdated },
        { "codex no section", CodexCli, ".codex/config.toml", std::string("url = \"") + ENDPOINT + "\"\n", None },
        { "opencode ours", OpenCode, ".config/opencode/opencode.json",
            R"({"mcp":{"brambleyard":{"type":"remote","url":"{env:BRAMBLEYARD_MCP_URL}","enabled":true,"headers":{"Authorization":"Bearer {env:BRAMBLEYARD_MCP_TOKEN}"}}}})",
            Current },
        { "opencode with a literal token", OpenCode, ".config/opencode/opencode.json",
            R"({"mcp":{"brambleyard":{"url":"http://127.0.0.1:4242/mcp","headers":{"Authorization":"Bearer 0123456789abcdef"}}}})",
            Outdated },
        { "gemini ours", GeminiCli, ".gemini/settings.json",
            R"({"mcpServers":{"brambleyard":{"httpUrl":"$BRAMBLEYARD_MCP_URL","trust":false,"headers":{"Authorization":"Bearer $BRAMBLEYARD_MCP_TOKEN"}}}})",
            Current },
        { "gemini url is not httpUrl", GeminiCli, ".gemini/settings.json",
            R"({"mcpServers":{"brambleyard":{"url":"$BRAMBLEYARD_MCP_URL","headers":{"Authorization":"Bearer $BRAMBLEYARD_MCP_TOKEN"}}}})",
            Outdated },
        { "droid names the endpoint", Droid, ".factory/mcp.json", R"({"mcpServers":{"brambleyard":{"url":"http://127.0.0.1:4242/mcp"}}})",
            Current },
        { "droid trailing slash", Droid, ".factory/mcp.json", R"({"mcpServers":{"brambleyard":{"url":"http://127.0.0.1:4242/mcp/"}}})",
            Outdated },
        { "pi never", Pi, "unused", "", None },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        if (!c.text.empty())
            fake.dir.write(std::filesystem::path("home") / c.file, c.text);
        EXPECT_EQ(agents::find_registration(c.kind, ENDPOINT), c.expected);
        EXPECT_EQ(agents::is_configured(c.kind, ENDPOINT), c.expected == Current);
    }
}

// The two tools whose JSON we edit: a new file, a file with other entries, and an earlier
// registration holding the token itself, which gives way to the variables.
TEST(McpClients, JsonConfigsNameTheTerminalsVariablesAndNeverTheToken)
{
    struct Case {
        const char* name;
        const char* id;
        const char* file;
        std::optional<std::string> before;
        std::string after;
    };
    // Our entries as they are laid out in their containers at two spaces a level.
    const std::string opencode_entry = R"(    "brambleyard": {
      "type": "remote",
      "url": "{env:BRAMBLEYARD_MCP_URL}",
      "enabled": true,
      "headers": {
        "Authorization": "Bearer {env:BRAMBLEYARD_MCP_TOKEN}"
      }
    }
)";
    const std::string gemini_entry = R"(    "brambleyard": {
      "httpUrl": "$BRAMBLEYARD_MCP_URL",
      "trust": false,
      "headers": {
        "Authorization": "Bearer $BRAMBLEYARD_MCP_TOKEN"
      }
    })";
    const Case cases[] = {
        { "opencode, new file", "opencode", ".config/opencode/opencode.json", std::nullopt,
            R"({
  "$schema": "https://opencode.ai/config.json",
  "mcp": {
)" + opencode_entry + R"(  },
  "permission": {
    "brambleyard_*": "ask"
  }
}
)" },
        { "opencode, other entries", "opencode", ".config/opencode/opencode.json", R"({
  "$schema": "https://example.invalid/config.json",
  "mcp": {
    "local": { "type": "local", "command": ["x"] }
  },
  "permission": { "edit": "ask" }
}
)",
            R"({
  "$schema": "https://example.invalid/config.json",
  "mcp": {
    "local": { "type": "local", "command": ["x"] },
)" + opencode_entry + R"(  },
  "permission": { "edit": "ask","brambleyard_*":"ask" }
}
)" },
        { "gemini, new file", "gemini", ".gemini/settings.json", std::nullopt,
            R"({
  "mcpServers": {
)" + gemini_entry + R"(
  }
}
)" },
        { "gemini, an earlier registration with the token", "gemini", ".gemini/settings.json", R"({
  "theme": "Default",
  "mcpServers": {
    "brambleyard": {
      "httpUrl": "http://127.0.0.1:4242/mcp",
      "trust": false,
      "headers": {
        "Authorization": "Bearer 0123456789abcdef"
      }
    },
    "other": { "httpUrl": "http://x" }
  }
})",
            R"({
  "theme": "Default",
  "mcpServers": {
)" + gemini_entry + R"(,
    "other": { "httpUrl": "http://x" }
  }
})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        const auto rel = std::filesystem::path("home") / c.file;
        const auto path = fake.home / c.file;
        if (c.before) {
            fake.dir.write(rel, *c.before);
            ::chmod(path.c_str(), 0604);
        }
        const auto& client = row(c.id);
        EXPECT_EQ(agents::find_registration(client.kind, ENDPOINT),
            c.before && c.before->find("brambleyard") != std::string::npos ? agents::Registration::Outdated
                                                                            : agents::Registration::None);
        ASSERT_TRUE(agents::configure_client(client, fake.bin / c.id, ENDPOINT, {}));
        EXPECT_EQ(fake.dir.read(rel), c.after);
        EXPECT_EQ(agents::find_registration(client.kind, ENDPOINT), agents::Registration::Current);
        const auto backup = path.parent_path() / (path.filename().string() + ".brambleyard.bak");
        EXPECT_EQ(std::filesystem::exists(backup), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(fake.dir.read(backup.lexically_relative(fake.dir.path)), *c.before);
            EXPECT_EQ(mode_of(backup), 0604u);
        } else {
            EXPECT_EQ(mode_of(path.parent_path()), 0700u);
        }
        // A new file is private; an existing one keeps the mode its owner gave it.
        EXPECT_EQ(mode_of(path), c.before ? 0604u : 0600u);
    }
}

// Values the other program wrote keep their text, numbers most of all: a parse and a rewrite would
// turn 123456789012345678901234567890 into 1.2345678901234568e+29 and 1.10 into 1.1.
TEST(McpClients, ARewriteKeepsEveryOtherByteAndBacksUpTheOldBytesAndMode)
{
    FakeHome fake;
    const std::string old = "{\"theme\": \"dark\", \"big\": 123456789012345678901234567890, \"ratio\": 1.10, \"hundred\": 1e2,\n"
                            " \"mcpServers\": {\"other\": {\"httpUrl\": \"http://x\", \"trust\": true},\n"
                            " \"brambleyard\": {\"httpUrl\": \"http://old\"}}, \"zeta\": [1, 2.5, null, \"\\u00e9\\/\"]}";
    const std::string ours = R"({"httpUrl":"$BRAMBLEYARD_MCP_URL","trust":false,"headers":{"Authorization":"Bearer $BRAMBLEYARD_MCP_TOKEN"}})";
    std::string expected = old;
    expected.replace(expected.find(R"({"httpUrl": "http://old"})"), std::string_view(R"({"httpUrl": "http://old"})").size(), ours);
    fake.dir.write("home/.gemini/settings.json", old);
    const auto file = fake.home / ".gemini" / "settings.json";
    ::chmod(file.c_str(), 0640);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string before = fake.dir.read("home/.gemini/settings.json");
        ASSERT_TRUE(agents::configure_client(row("gemini"), fake.bin / "gemini", ENDPOINT, {}));
        EXPECT_EQ(fake.dir.read("home/.gemini/settings.json"), expected);
        // The second run's backup is the first run's output.
        EXPECT_EQ(fake.dir.read("home/.gemini/settings.json.brambleyard.bak"), before);
        EXPECT_EQ(mode_of(fake.home / ".gemini" / "settings.json.brambleyard.bak"), 0640u);
        EXPECT_EQ(mode_of(file), 0640u);
    }
}

TEST(McpClients, UnsafeConfigsAreRefusedAndLeftExactlyAsTheyWere)
{
    struct Case {
        const char* name;
        const char* id;
        const char* file;
        std::string text;
        std::string error; // "{}" stands for the file's path
    };
    const Case cases[] = {
        { "mcp is an array", "opencode", ".config/opencode/opencode.json", R"({"mcp": []})", "mcp in {} must be an object" },
        { "permission is text", "opencode", ".config/opencode/opencode.json", R"({"permission": "allow"})",
            "permission in {} must be an object" },
        { "top level array", "opencode", ".config/opencode/opencode.json", "[1, 2]", "{} must contain a JSON object" },
        { "comments", "opencode", ".config/opencode/opencode.json", "{\n  // mine\n  \"a\": 1\n}", "Cannot safely update {}: " },
        { "duplicate key", "gemini", ".gemini/settings.json", R"({"a": {"b": 1, "b": 2}})", "Cannot safely update {}: " },
        // Written back, a value nested without bound would overflow the stack.
        { "nested past the limit", "gemini", ".gemini/settings.json", R"({"a": )" + std::string(256, '[') + std::string(256, ']') + "}",
            "Cannot safely update {}: the text nests deeper than 256 levels of arrays and objects" },
        { "gemini mcpServers array", "gemini", ".gemini/settings.json", R"({"mcpServers": [{"x": 1}]})",
            "mcpServers in {} must be an object" },
        { "only jsonc", "opencode", ".config/opencode/opencode.jsonc", "{ /* mine */ }",
            "{} uses JSONC. Add brambleyard manually to preserve its comments." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        fake.dir.write(std::filesystem::path("home") / c.file, c.text);
        const auto path = fake.home / c.file;
        struct timespec times[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const auto result = agents::configure_client(row(c.id), fake.bin / c.id, ENDPOINT, {});
        ASSERT_FALSE(result);
        std::string expected = c.error;
        expected.replace(expected.find("{}"), 2, path.string());
        EXPECT_EQ(result.error().substr(0, expected.size()), expected) << result.error();
        EXPECT_EQ(fake.dir.read(std::filesystem::path("home") / c.file), c.text);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            ++entries;
        EXPECT_EQ(entries, 1u) << "a backup or temporary file was left";
    }
}

TEST(McpClients, BothOpenCodeFilesEditOnlyTheJsonAndALinkKeepsBeingALink)
{
    FakeHome fake;
    fake.dir.write("home/.config/opencode/opencode.jsonc", "{ /* mine */ }");
    fake.dir.write("home/.config/opencode/opencode.json", R"({"$schema": "https://example.invalid/config.json"})");
    ASSERT_TRUE(agents::configure_client(row("opencode"), fake.bin / "opencode", ENDPOINT, {}));
    EXPECT_EQ(fake.dir.read("home/.config/opencode/opencode.jsonc"), "{ /* mine */ }");
    const auto written = Json::parse(fake.dir.read("home/.config/opencode/opencode.json"));
    EXPECT_EQ(written["$schema"], "https://example.invalid/config.json");
    EXPECT_EQ(written["mcp"]["brambleyard"]["url"], "{env:BRAMBLEYARD_MCP_URL}");

    // A dotfiles checkout in the home links settings.json; the checkout's file changes, the link stays.
    fake.dir.write("home/dotfiles/gemini.json", R"({"keep": 1})");
    std::filesystem::create_directories(fake.home / ".gemini");
    std::filesystem::create_symlink("../dotfiles/gemini.json", fake.home / ".gemini" / "settings.json");
    ASSERT_TRUE(agents::configure_client(row("gemini"), fake.bin / "gemini", ENDPOINT, {}));
    EXPECT_TRUE(std::filesystem::is_symlink(fake.home / ".gemini" / "settings.json"));
    const auto target = Json::parse(fake.dir.read("home/dotfiles/gemini.json"));
    EXPECT_EQ(target["keep"], 1);
    EXPECT_EQ(target["mcpServers"]["brambleyard"]["httpUrl"], "$BRAMBLEYARD_MCP_URL");
    EXPECT_EQ(fake.dir.read("home/.gemini/settings.json.brambleyard.bak"), R"({"keep": 1})");
}

// A link whose target is missing could point anywhere: writing through it would make that file
// and its folders. It is refused, and nothing is made.
TEST(McpClients, ALinkToNothingIsRefusedAndNothingIsMade)
{
    struct Case {
        const char* name;
        const char* id;
        const char* link; // the file or a folder on its way
        const char* kind;
    };
    const Case cases[] = {
        { "gemini", "gemini", ".gemini/settings.json", "file" },
        { "gemini's folder", "gemini", ".gemini", "folder" },
        { "opencode", "opencode", ".config/opencode/opencode.json", "file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        const auto link = fake.home / c.link;
        const auto missing = fake.dir.path / "elsewhere" / "deeper" / "settings.json";
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(missing, link);
        const auto entries = [&] {
            return std::distance(std::filesystem::directory_iterator(link.parent_path()), std::filesystem::directory_iterator());
        };
        const auto before = entries();
        const auto result = agents::configure_client(row(c.id), fake.bin / c.id, ENDPOINT, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), link.string() + " is a link to " + missing.string() + ", which does not exist. Create that "
                + c.kind + " or remove the link.");
        EXPECT_FALSE(std::filesystem::exists(fake.dir.path / "elsewhere"));
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(entries(), before) << "a backup or temporary file was left";
    }
}

std::string bytes_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Every file and its bytes below `folder`, links as their targets' names.
std::map<std::string, std::string> tree_of(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto relative = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            tree[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            tree[relative] = bytes_of(it->path());
        else
            tree[relative] = "folder";
    }
    return tree;
}

// A linked file or folder in the home that leads elsewhere may be a repository's file or another
// user's: nothing is written there, and the home reached through a link is still the home.
TEST(McpClients, WritesStayInsideTheHomeFolder)
{
    struct Case {
        const char* name;
        const char* id;
        const char* file;  // below the home
        void (*arrange)(FakeHome& fake);
        const char* lands; // below the temporary folder: where the write was refused; null: written
    };
    const Case cases[] = {
        { "~/.gemini links to an empty folder outside", "gemini", ".gemini/settings.json",
            [](FakeHome& fake) {
                std::filesystem::create_directories(fake.dir.path / "outside");
                std::filesystem::create_directory_symlink(fake.dir.path / "outside", fake.home / ".gemini");
            },
            "outside/settings.json" },
        { "~/.gemini links to a folder outside with a settings.json", "gemini", ".gemini/settings.json",
            [](FakeHome& fake) {
                fake.dir.write("outside/settings.json", R"({"keep": 1})");
                std::filesystem::create_directory_symlink(fake.dir.path / "outside", fake.home / ".gemini");
            },
            "outside/settings.json" },
        { "settings.json links to a file outside", "gemini", ".gemini/settings.json",
            [](FakeHome& fake) {
                fake.dir.write("outside/gemini.json", R"({"keep": 1})");
                std::filesystem::create_directories(fake.home / ".gemini");
                std::filesystem::create_symlink(fake.dir.path / "outside" / "gemini.json", fake.home / ".gemini" / "settings.json");
            },
            "outside/gemini.json" },
        { "a relative link up and out", "gemini", ".gemini/settings.json",
            [](FakeHome& fake) {
                fake.dir.write("outside/gemini.json", R"({"keep": 1})");
                std::filesystem::create_directories(fake.home / ".gemini");
                std::filesystem::create_symlink("../../outside/gemini.json", fake.home / ".gemini" / "settings.json");
            },
            "outside/gemini.json" },
        { "OpenCode's folder links outside", "opencode", ".config/opencode/opencode.json",
            [](FakeHome& fake) {
                std::filesystem::create_directories(fake.dir.path / "outside");
                std::filesystem::create_directory_symlink(fake.dir.path / "outside", fake.home / ".config" / "opencode");
            },
            "outside/opencode.json" },
        { "the home itself reached through a link", "gemini", ".gemini/settings.json",
            [](FakeHome& fake) {
                std::filesystem::create_directory_symlink(fake.home, fake.dir.path / "home-link");
                fake.env.set("HOME", (fake.dir.path / "home-link").string());
            },
            nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        c.arrange(fake);
        const auto outside = tree_of(fake.dir.path / "outside");
        const std::filesystem::path shown = std::filesystem::path(std::getenv("HOME")) / c.file;
        const auto result = agents::configure_client(row(c.id), fake.bin / c.id, ENDPOINT, {});
        if (!c.lands) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_NE(fake.dir.read(std::filesystem::path("home") / c.file).find("brambleyard"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(result);
        const auto root = std::filesystem::canonical(fake.dir.path);
        EXPECT_EQ(result.error(), shown.string() + " leads to " + (root / c.lands).string() + ", outside the home folder "
                + (root / "home").string() + ". Add brambleyard manually.");
        EXPECT_EQ(tree_of(fake.dir.path / "outside"), outside);
    }
}

// The file's owner writes it after our read and before our replace: the edit starts again from the
// owner's text, so both changes are kept (and the backup is the owner's text), or the row fails.
TEST(McpClients, AChangeTheOwnerMakesDuringAnEditIsKept)
{
    struct Case {
        const char* name;
        const char* id;
        const char* file;
        int owner_writes;
        bool edited;
    };
    const Case cases[] = {
        { "gemini, written once", "gemini", ".gemini/settings.json", 1, true },
        { "gemini, written twice", "gemini", ".gemini/settings.json", 2, true },
        { "opencode, written once", "opencode", ".config/opencode/opencode.json", 1, true },
        { "gemini, written at every attempt", "gemini", ".gemini/settings.json", 100, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        const auto relative = std::filesystem::path("home") / c.file;
        const auto owners = [](int version) { return "{\n  \"theme\": \"v" + std::to_string(version) + "\"\n}\n"; };
        fake.dir.write(relative, owners(0));
        int attempts = 0;
        agents::ClientSettings settings;
        settings.before_replace = [&] {
            ++attempts;
            if (attempts <= c.owner_writes)
                fake.dir.write(relative, owners(attempts));
        };
        const auto result = agents::configure_client(row(c.id), fake.bin / c.id, ENDPOINT, settings);
        const auto backup = relative.parent_path() / (relative.filename().string() + ".brambleyard.bak");
        if (!c.edited) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "Cannot safely update " + (fake.home / c.file).string()
                    + ": another program changed it while it was being edited, 3 times in a row. Try again, or add "
                      "brambleyard manually.");
            EXPECT_EQ(attempts, 3);
            EXPECT_EQ(fake.dir.read(relative), owners(3));
            EXPECT_FALSE(std::filesystem::exists(fake.dir.path / backup));
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(attempts, c.owner_writes + 1);
        const auto written = Json::parse(fake.dir.read(relative));
        EXPECT_EQ(written["theme"], "v" + std::to_string(c.owner_writes));
        EXPECT_TRUE(agents::is_configured(row(c.id).kind, ENDPOINT));
        EXPECT_EQ(fake.dir.read(backup), owners(c.owner_writes));
    }
}

// Opening a FIFO for reading waits for a writer, and a link to /dev/zero never ends: neither the
// status check nor Connect all may wait on them or read them.
TEST(McpClients, OnlyRegularFilesOfABoundedSizeAreRead)
{
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path& path);
        const char* error; // after "Cannot read <path>: "
        bool outside = false; // the write is refused first, as it would land outside the home
    };
    const Case cases[] = {
        { "a FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "Not a regular file" },
        { "a link to /dev/zero", [](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/zero", path); },
            "", true },
        { "a sparse file of 4 GiB", [](const std::filesystem::path& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
             ASSERT_EQ(::ftruncate(fd, off_t(4) << 30), 0);
             ::close(fd);
         },
            "File is too large (more than 256 MiB)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        std::filesystem::create_directories(fake.home / ".gemini");
        for (const auto& file : { fake.home / ".gemini" / "settings.json", fake.home / ".claude.json" })
            c.make(file);
        const auto path = fake.home / ".gemini" / "settings.json";
        EXPECT_EQ(agents::find_registration(agents::McpClientKind::ClaudeCode, ENDPOINT), agents::Registration::None);
        EXPECT_EQ(agents::find_registration(agents::McpClientKind::GeminiCli, ENDPOINT), agents::Registration::None);
        const auto result = agents::configure_client(row("gemini"), fake.bin / "gemini", ENDPOINT, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
            c.outside ? path.string() + " leads to /dev/zero, outside the home folder " + fake.home.string() + ". Add brambleyard manually."
                      : "Cannot read " + path.string() + ": " + c.error);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), std::filesystem::directory_iterator()), 1)
            << "a backup or temporary file was left";
    }

    // Claude Code's .claude.json reaches 100 MB, so the bound lies well above: a file of 60 MB is
    // read whole (Codex's, which is searched rather than parsed).
    FakeHome fake;
    fake.dir.write("home/.codex/config.toml", std::string(60'000'000, '#') + "\n[mcp_servers.brambleyard]\nurl = \"" + ENDPOINT
            + "\"\nbearer_token_env_var = \"BRAMBLEYARD_MCP_TOKEN\"\n");
    EXPECT_EQ(agents::find_registration(agents::McpClientKind::CodexCli, ENDPOINT), agents::Registration::Current);
}

// Gemini CLI connects to no MCP server in a folder the user has not trusted, unless folder trust is
// switched off; the row says so rather than "Connected".
TEST(McpClients, GeminiSaysItIgnoresTheServerInUntrustedFolders)
{
    const std::string trust_note = "Gemini CLI ignores the server in folders it does not trust. Trust a folder with /permissions "
                                   "in Gemini CLI (saved in ~/.gemini/trustedFolders.json); the check is "
                                   "security.folderTrust.enabled in ~/.gemini/settings.json.";
    const std::string ours = R"("mcpServers":{"brambleyard":{"httpUrl":"$BRAMBLEYARD_MCP_URL","trust":false,"headers":{"Authorization":"Bearer $BRAMBLEYARD_MCP_TOKEN"}}})";
    struct Case {
        const char* name;
        std::string security; // the member's text, or empty
        bool trust_required;
    };
    const Case cases[] = {
        { "no setting: on, as its releases have it", "", true },
        { "switched on", R"("security":{"folderTrust":{"enabled":true}},)", true },
        { "switched off", R"("security":{"folderTrust":{"enabled":false}},)", false },
        { "not a boolean", R"("security":{"folderTrust":{"enabled":"false"}},)", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        fake.fake("gemini");
        fake.dir.write("home/.gemini/settings.json", "{" + c.security + ours + "}");
        const auto status = by_id(agents::client_statuses(ENDPOINT)).at("gemini");
        EXPECT_EQ(status["configured"], true);
        EXPECT_EQ(status["trust_required"], c.trust_required);
        EXPECT_EQ(status["message"],
            c.trust_required ? "Registered, but " + trust_note : std::string("Connected to the current brambleyard MCP endpoint."));
        const auto configured = by_id(agents::configure_clients(ENDPOINT, {})).at("gemini");
        EXPECT_EQ(configured["success"], true);
        EXPECT_EQ(configured["trust_required"], c.trust_required);
        EXPECT_EQ(configured["message"],
            c.trust_required ? "Registered. Restart an existing agent session to load the tools. " + trust_note
                             : std::string("Connected. Restart an existing agent session to load the tools."));
    }
}

TEST(McpClients, ToolsRunWithExactArgumentsAndTheirOwnFolderFirstOnPath)
{
    for (const char* shell : { "/bin/sh", "/bin/bash" }) {
        SCOPED_TRACE(shell);
        FakeHome fake(shell);
        fake.fake("claude");
        fake.fake("codex");
        fake.fake("droid");
        fake.fake("pi");
        // Reachable only as an alias or a function: not installed.
        fake.profile("alias opencode='echo hi'\ngemini() { echo hi; }\n");
        const auto statuses = by_id(agents::configure_clients(ENDPOINT, {}));
        EXPECT_EQ(statuses.at("claude").dump(),
            R"({"id":"claude","label":"Claude Code","installed":true,"supported":true,"configured":true,"outdated":false,"trust_required":false,"success":true,"message":"Connected. Restart an existing agent session to load the tools."})");
        EXPECT_EQ(statuses.at("opencode").dump(),
            R"({"id":"opencode","label":"OpenCode","installed":false,"supported":true,"configured":false,"outdated":false,"trust_required":false,"success":null,"message":"Skipped because the CLI is not installed."})");
        EXPECT_EQ(statuses.at("gemini")["installed"], false);
        EXPECT_EQ(statuses.at("droid").dump(),
            R"({"id":"droid","label":"Droid","installed":true,"supported":true,"configured":false,"outdated":false,"trust_required":false,"success":false,"message":"Droid's MCP CLI cannot configure the required Authorization header automatically. Configure this authenticated endpoint manually."})");
        EXPECT_EQ(statuses.at("pi").dump(),
            R"({"id":"pi","label":"Pi","installed":true,"supported":false,"configured":false,"outdated":false,"trust_required":false,"success":null,"message":"This CLI does not expose built-in MCP configuration."})");

        const std::string claude = fake.log("claude");
        EXPECT_NE(claude.find("argv: [mcp] [remove] [--scope] [user] [brambleyard]\n"), std::string::npos) << claude;
        // The variables are passed as written: the tool expands them when it connects.
        EXPECT_NE(claude.find("argv: [mcp] [add] [--transport] [http] [--scope] [user] [brambleyard] [${BRAMBLEYARD_MCP_URL}] "
                              "[--header] [Authorization: Bearer ${BRAMBLEYARD_MCP_TOKEN}]\n"),
            std::string::npos)
            << claude;
        EXPECT_NE(claude.find("PATH: " + fake.bin.string() + ":"), std::string::npos) << claude;
        EXPECT_NE(fake.log("codex").find(std::string("argv: [mcp] [add] [brambleyard] [--url] [") + ENDPOINT
                      + "] [--bearer-token-env-var] [BRAMBLEYARD_MCP_TOKEN]\n"),
            std::string::npos);
        // Droid and Pi are found, never run.
        EXPECT_EQ(fake.log("droid"), "");
        EXPECT_EQ(fake.log("pi"), "");

        // Codex registered for the port of an earlier start reads as needing "Connect all".
        fake.dir.write("home/.codex/config.toml",
            "[mcp_servers.brambleyard]\nurl = \"http://127.0.0.1:1/mcp\"\nbearer_token_env_var = \"BRAMBLEYARD_MCP_TOKEN\"\n");
        const auto status = by_id(agents::client_statuses(ENDPOINT));
        EXPECT_EQ(status.at("claude")["message"], "Ready to connect.");
        EXPECT_EQ(status.at("codex").dump(),
            R"({"id":"codex","label":"Codex CLI","installed":true,"supported":true,"configured":false,"outdated":true,"trust_required":false,"success":null,"message":"Registered for another address or in an earlier form. Use Connect all to update it."})");
        EXPECT_EQ(status.at("opencode")["message"], "CLI is not installed or not available on PATH.");
        EXPECT_EQ(status.at("pi")["message"], "This CLI does not expose built-in MCP configuration.");
    }
}

TEST(McpClients, AFailingToolReportsItsErrorOrItsExit)
{
    FakeHome fake;
    std::string multibyte;
    for (int i = 0; i < 2000; ++i)
        multibyte += "\xC3\xA9"; // é
    fake.dir.write("stderr.txt", multibyte);
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        { "silent exit 1", "exit 1\n", "Command exited with exit status: 1" },
        { "killed", "kill -9 $$\n", "Command exited with signal: 9 (SIGKILL)" },
        { "stdout when stderr is empty", "echo '  only stdout  '; exit 3\n", "only stdout" },
        { "2,000 characters on stderr", "cat '" + (fake.dir.path / "stderr.txt").string() + "' >&2; exit 2\n",
            std::string(multibyte, 0, 1600) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tool = fake.fake("claude", c.body);
        const auto result = agents::run_cli(tool, { "mcp", "add" });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    const auto tool = fake.fake("claude", "printf '  /out put \\n\\n'\n");
    EXPECT_EQ(agents::run_cli(tool, {}).value_or("failed"), "/out put");
}

TEST(McpClients, WithTheServerOffNeitherCommandLooksForATool)
{
    FakeHome fake;
    // The login shell would log its start.
    const auto shell = fake.fake("loginshell", "exec /bin/sh \"$@\"\n");
    fake.env.set("SHELL", shell.string());
    fake.fake("claude");
    shell::HeadlessApp app { fake.dir.path / "data" };
    shell::Builder builder;
    startup::configure(builder);
    builder.install(app);
    for (const char* command : { "get_mcp_client_statuses", "configure_mcp_clients" }) {
        SCOPED_TRACE(command);
        const auto result = invoke(app, command);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "MCP server is not running");
    }
    EXPECT_EQ(fake.log("loginshell"), "");

    // With a running server both answer six rows, through the same shell.
    {
        auto& state = app.state<mcp::McpServerState>();
        std::lock_guard lock(state.mutex);
        state.runtime = mcp::McpRuntime { TOKEN, 4242, nullptr };
    }
    const auto statuses = invoke(app, "get_mcp_client_statuses");
    ASSERT_TRUE(statuses) << statuses.error();
    ASSERT_EQ(statuses->size(), 6u);
    EXPECT_EQ((*statuses)[0]["message"], "Ready to connect.");
    EXPECT_NE(fake.log("loginshell").find("argv: [-l] [-c] [command -v claude]"), std::string::npos);
    const auto configured = invoke(app, "configure_mcp_clients");
    ASSERT_TRUE(configured) << configured.error();
    EXPECT_EQ((*configured)[0]["success"], true);
    {
        auto& state = app.state<mcp::McpServerState>();
        std::lock_guard lock(state.mutex);
        state.runtime.reset();
    }
}

} // namespace
