// The configuration files belong to other programs, so a rewrite changes only our own members'
// text, replaces the file in one rename (never a torn file), and refuses anything it could not
// write back as it read it: comments, a duplicate key, a container of the wrong type. It writes
// only inside the home folder, and never over a change the file's owner made after our read.
#include "agents/clients.h"

#include "agents/home.h"
#include "agents/json_edit.h"
#include "core/text.h"
#include "sys/file.h"
#include "sys/process.h"
#include "terminal/terminal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace agents {

namespace {

using enum McpClientKind;

constexpr std::array CLIENTS {
    McpClient { "claude", "Claude Code", "claude", ClaudeCode },
    McpClient { "codex", "Codex CLI", "codex", CodexCli },
    McpClient { "opencode", "OpenCode", "opencode", OpenCode },
    McpClient { "gemini", "Gemini CLI", "gemini", GeminiCli },
    McpClient { "droid", "Droid", "droid", Droid },
    McpClient { "pi", "Pi", "pi", Pi },
};

constexpr std::string_view SERVER_NAME = "brambleyard";
constexpr std::size_t MAX_DETAIL_CHARACTERS = 800;
// A login shell whose profile hangs, or a tool waiting for input, must not hold the job forever.
constexpr std::chrono::seconds LOOKUP_TIMEOUT { 30 };
constexpr std::chrono::seconds CLI_TIMEOUT { 60 };
// Claude Code keeps its project history in .claude.json, which reaches 100 MB; a file past this
// is refused rather than held in memory.
constexpr std::uint64_t CONFIG_LIMIT = 256ull * 1024 * 1024;
// The first edit and two more from the owner's newer text, then the row fails.
constexpr int EDIT_ATTEMPTS = 3;

// The variables every terminal of ours gets while the server runs, as each tool names them in its
// configuration; each expands them when it starts. Codex reads only the token from a variable.
constexpr std::string_view TOKEN_VARIABLE = "BRAMBLEYARD_MCP_TOKEN";
constexpr const char* CLAUDE_URL = "${BRAMBLEYARD_MCP_URL}";
constexpr const char* CLAUDE_AUTHORIZATION = "Bearer ${BRAMBLEYARD_MCP_TOKEN}";
constexpr const char* OPENCODE_URL = "{env:BRAMBLEYARD_MCP_URL}";
constexpr const char* OPENCODE_AUTHORIZATION = "Bearer {env:BRAMBLEYARD_MCP_TOKEN}";
constexpr const char* GEMINI_URL = "$BRAMBLEYARD_MCP_URL";
constexpr const char* GEMINI_AUTHORIZATION = "Bearer $BRAMBLEYARD_MCP_TOKEN";

constexpr const char* NOT_INSTALLED = "CLI is not installed or not available on PATH.";
constexpr const char* SKIPPED = "Skipped because the CLI is not installed.";
constexpr const char* NO_MCP = "This CLI does not expose built-in MCP configuration.";
constexpr const char* OUTDATED = "Registered for another address or in an earlier form. Use Connect all to update it.";
constexpr const char* DROID_MANUAL = "Droid's MCP CLI cannot configure the required Authorization header automatically. "
                                     "Configure this authenticated endpoint manually.";
constexpr const char* CONNECTED = "Connected. Restart an existing agent session to load the tools.";
constexpr const char* GEMINI_TRUST = "Gemini CLI ignores the server in folders it does not trust. Trust a folder with "
                                     "/permissions in Gemini CLI (saved in ~/.gemini/trustedFolders.json); the check is "
                                     "security.folderTrust.enabled in ~/.gemini/settings.json.";

std::string decoded(std::string_view bytes)
{
    return std::string(text::trim(text::lossy_utf8(bytes)));
}

std::string exit_text(const sys::ExitStatus& status)
{
    if (status.code)
        return "exit status: " + std::to_string(*status.code);
    const int signal = status.signal.value_or(0);
    const char* name = ::sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

// `path` with every link on it followed; the part that does not exist yet stays as written. A
// link to nothing is refused, as writing through it would make whatever it names.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path)
{
    // The deepest entry that is there, a link to nothing included (the status of the entry itself).
    std::filesystem::path existing = path;
    std::vector<std::filesystem::path> missing;
    for (;;) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(existing, error);
        if (std::filesystem::exists(status) || !existing.has_relative_path())
            break;
        if (error && error != std::errc::no_such_file_or_directory)
            return fail("Cannot read " + existing.string() + ": " + text::os_error(error));
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    std::error_code error;
    auto resolved = std::filesystem::canonical(existing, error);
    if (error == std::errc::no_such_file_or_directory) {
        std::error_code ignored;
        return fail(existing.string() + " is a link to " + std::filesystem::read_symlink(existing, ignored).string()
            + ", which does not exist. Create that " + (existing == path ? "file" : "folder") + " or remove the link.");
    }
    if (error)
        return fail("Cannot follow the link " + existing.string() + ": " + text::os_error(error));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        resolved /= *it;
    return resolved.lexically_normal();
}

bool is_below(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return in_folder == folder.end() && in_path != path.end();
}

// Where a write to `path` lands. Writes stay in the home folder: a linked file or folder there that
// leads elsewhere may be another user's file or a repository's, so it is refused.
Result<std::filesystem::path> place_in_home(const std::filesystem::path& path)
{
    const auto home = home_folder();
    if (!home)
        return fail("Cannot safely update " + path.string() + ": the home folder is not known.");
    TRY(root, resolve_links(*home));
    TRY(place, resolve_links(path));
    if (!is_below(place, root))
        return fail(path.string() + " leads to " + place.string() + ", outside the home folder " + root.string()
            + ". Add brambleyard manually.");
    return place;
}

// The text of another program's configuration; nothing when the file is missing. Errors name
// `shown`, the path as the user knows it, which may lead to `path` through links.
Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path, const std::filesystem::path& shown)
{
    auto text = sys::read_other_program_file(path, CONFIG_LIMIT);
    if (!text)
        return fail("Cannot read " + shown.string() + ": " + text.error());
    return text;
}

std::optional<unsigned> file_mode(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<unsigned>(info.st_mode & 07777);
}

std::string backup_name(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    return (text::is_valid_utf8(name) && !name.empty() ? name : std::string("config.json")) + ".brambleyard.bak";
}

const ConfigJson* member(const ConfigJson& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_text(const ConfigJson* value, std::string_view expected)
{
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// What our entry in a JSON configuration holds: the address under `url_key` and, when the tool
// is given one, the Authorization header.
struct EntryForm {
    std::string_view container;
    std::string_view url_key;
    std::string_view url;
    std::optional<std::string_view> authorization;
};

Registration json_registration(const std::filesystem::path& path, const EntryForm& form)
{
    const auto value = read_json(path);
    if (!value)
        return Registration::None;
    const ConfigJson* container = member(*value, form.container);
    const ConfigJson* server = container ? member(*container, SERVER_NAME) : nullptr;
    if (!server)
        return Registration::None;
    const ConfigJson* headers = member(*server, "headers");
    const bool header_ok = !form.authorization || is_text(headers ? member(*headers, "Authorization") : nullptr, *form.authorization);
    return is_text(member(*server, form.url_key), form.url) && header_ok ? Registration::Current : Registration::Outdated;
}

Registration codex_registration(const std::filesystem::path& path, std::string_view endpoint)
{
    const auto read = read_config_text(path, path);
    if (!read || !*read)
        return Registration::None;
    const auto& text = *read;
    const auto start = text->find("[mcp_servers.brambleyard]");
    if (start == std::string::npos)
        return Registration::None;
    const auto end = text->find("\n[", start);
    const std::string_view section = std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Codex writes one `key = "value"` line per setting.
    const std::string url_line = "url = " + Json(std::string(endpoint)).dump();
    const std::string token_line = "bearer_token_env_var = " + Json(std::string(TOKEN_VARIABLE)).dump();
    bool url = false, token = false;
    for (const auto line : text::split_lines(section)) {
        const auto trimmed = text::trim(line);
        url = url || trimmed == url_line;
        token = token || trimmed == token_line;
    }
    return url && token ? Registration::Current : Registration::Outdated;
}

// The file's text and value; a missing file reads as an empty object.
struct ConfigFile {
    std::optional<std::string> text;
    ConfigJson value;
};

Result<ConfigJson> parse_config(const std::filesystem::path& path, const std::string& text)
{
    auto value = parse_strict(text);
    if (!value)
        return fail("Cannot safely update " + path.string() + ": " + value.error());
    return value;
}

Result<ConfigFile> read_config(const std::filesystem::path& path, const std::filesystem::path& shown)
{
    TRY(text, read_config_text(path, shown));
    if (!text)
        return ConfigFile { std::nullopt, ConfigJson::object() };
    TRY(value, parse_config(shown, *text));
    if (!value.is_object())
        return fail(shown.string() + " must contain a JSON object");
    return ConfigFile { std::move(text), std::move(value) };
}

// Absent or null, or an object; anything else is refused.
Result<void> check_container(const ConfigJson& config, std::string_view key, const std::string& error)
{
    const ConfigJson* value = member(config, key);
    if (value && !value->is_null() && !value->is_object())
        return fail(error);
    return {};
}

// The file's text with the members set, so every other byte stays as the other program wrote it;
// refused unless it reads back as the old value with just those members changed.
Result<std::string> edited_text(const std::filesystem::path& path, const ConfigFile& file, std::span<const MemberEdit> edits)
{
    // A new file is laid out from an empty object; it ends with a line feed as editors leave it.
    TRY(text, set_members(file.text ? *file.text : std::string("{}\n"), edits));
    ConfigJson expected = file.value;
    for (const auto& edit : edits) {
        ConfigJson* at = &expected;
        for (const auto& key : edit.path)
            at = &(*at)[key];
        *at = ConfigJson(edit.value);
    }
    const auto written = parse_config(path, text);
    if (!written || *written != expected)
        return fail("Cannot safely update " + path.string() + ": its text could not be changed in place. Add brambleyard manually.");
    return text;
}

enum class Replaced { Yes, ChangedMeanwhile };

// Backs the file up beside `path` (with the file's mode) and replaces it with `text`, only while it
// still holds `edited` (nullopt: still missing). What is backed up is what was edited.
Result<Replaced> replace_if_unchanged(
    const std::filesystem::path& path, const std::optional<std::string>& edited, std::string_view text)
{
    TRY(target, place_in_home(path));
    TRY(backup_folder, place_in_home(path.parent_path()));
    // Missing folders are made private, as the configuration is the user's own.
    TRY_VOID(sys::create_private_directories(target.parent_path()));
    TRY(current, read_config_text(target, path));
    if (current != edited)
        return Replaced::ChangedMeanwhile;
    const auto mode = file_mode(target);
    if (current)
        TRY_VOID(sys::replace_file(backup_folder / backup_name(path), *current, mode.value_or(sys::PRIVATE_FILE_MODE)));
    TRY_VOID(sys::replace_file(target, text, mode.value_or(sys::PRIVATE_FILE_MODE)));
    return Replaced::Yes;
}

// The members to set, given the file's value, or why the file cannot take them.
using EditsFor = std::function<Result<std::vector<MemberEdit>>(const ConfigJson&)>;

// Edits the file as it is now. Its owner may write it while we edit: then the edit starts again
// from the owner's text, and after a few rounds the row fails rather than lose either change.
Result<void> update_config(const std::filesystem::path& path, const EditsFor& edits_for, const ClientSettings& settings)
{
    for (int attempt = 0; attempt < EDIT_ATTEMPTS; ++attempt) {
        TRY(target, place_in_home(path));
        TRY(file, read_config(target, path));
        TRY(edits, edits_for(file.value));
        TRY(text, edited_text(path, file, edits));
        if (settings.before_replace)
            settings.before_replace();
        TRY(replaced, replace_if_unchanged(path, file.text, text));
        if (replaced == Replaced::Yes)
            return {};
    }
    return fail("Cannot safely update " + path.string() + ": another program changed it while it was being edited, "
        + std::to_string(EDIT_ATTEMPTS) + " times in a row. Try again, or add brambleyard manually.");
}

Result<void> configure_opencode(const ClientSettings& settings)
{
    const auto path = opencode_config_path();
    if (!path)
        return fail("Cannot locate the OpenCode config directory");
    auto jsonc = *path;
    jsonc.replace_extension(".jsonc");
    std::error_code error;
    if (std::filesystem::exists(jsonc, error) && !std::filesystem::exists(*path, error))
        return fail(jsonc.string() + " uses JSONC. Add brambleyard manually to preserve its comments.");
    const std::string shown = path->string();
    const auto edits_for = [&](const ConfigJson& value) -> Result<std::vector<MemberEdit>> {
        TRY_VOID(check_container(value, "mcp", "mcp in " + shown + " must be an object"));
        TRY_VOID(check_container(value, "permission", "permission in " + shown + " must be an object"));
        std::vector<MemberEdit> edits;
        if (!value.contains("$schema"))
            edits.push_back({ { "$schema" }, settings.opencode_schema });
        edits.push_back({ { "mcp", std::string(SERVER_NAME) },
            Json { { "type", "remote" }, { "url", OPENCODE_URL }, { "enabled", true },
                { "headers", { { "Authorization", OPENCODE_AUTHORIZATION } } } } });
        edits.push_back({ { "permission", "brambleyard_*" }, "ask" });
        return edits;
    };
    return update_config(*path, edits_for, settings);
}

Result<void> configure_gemini(const ClientSettings& settings)
{
    const auto path = gemini_config_path();
    if (!path)
        return fail("Cannot locate the Gemini config directory");
    const std::string shown = path->string();
    const auto edits_for = [&](const ConfigJson& value) -> Result<std::vector<MemberEdit>> {
        TRY_VOID(check_container(value, "mcpServers", "mcpServers in " + shown + " must be an object"));
        return std::vector<MemberEdit> { { { "mcpServers", std::string(SERVER_NAME) },
            Json { { "httpUrl", GEMINI_URL }, { "trust", false }, { "headers", { { "Authorization", GEMINI_AUTHORIZATION } } } } } };
    };
    return update_config(*path, edits_for, settings);
}

// Gemini CLI connects to no MCP server in a folder the user has not trusted, unless folder trust
// is switched off. Its documentation calls the check off by default, but its releases turn it on
// when the setting is absent, so only an explicit false counts.
bool gemini_requires_trust()
{
    const auto path = gemini_config_path();
    if (!path)
        return true;
    const auto value = read_json(*path);
    if (!value)
        return true;
    const ConfigJson* security = member(*value, "security");
    const ConfigJson* folder_trust = security ? member(*security, "folderTrust") : nullptr;
    const ConfigJson* enabled = folder_trust ? member(*folder_trust, "enabled") : nullptr;
    return !(enabled && enabled->is_boolean() && !enabled->get<bool>());
}

void set_registration(McpClientStatus& status, McpClientKind kind, std::string_view endpoint)
{
    const auto found = find_registration(kind, endpoint);
    status.configured = found == Registration::Current;
    // Droid is registered by hand: "Connect all" cannot update it.
    status.outdated = found == Registration::Outdated && kind != Droid;
}

McpClientStatus base_status(const McpClient& client)
{
    McpClientStatus status;
    status.id = client.id;
    status.label = client.label;
    status.supported = client.kind != Pi;
    return status;
}

} // namespace

std::span<const McpClient> mcp_clients()
{
    return CLIENTS;
}

void to_json(Json& json, const McpClientStatus& status)
{
    json = Json::object();
    json["id"] = status.id;
    json["label"] = status.label;
    json["installed"] = status.installed;
    json["supported"] = status.supported;
    json["configured"] = status.configured;
    json["outdated"] = status.outdated;
    json["trust_required"] = status.trust_required;
    json["success"] = status.success ? Json(*status.success) : Json(nullptr);
    json["message"] = status.message;
}

std::optional<std::filesystem::path> command_path(std::string_view command)
{
    sys::SpawnOptions options;
    options.argv = { sys::resolve_shell(), "-l", "-c", "command -v " + std::string(command) };
    options.environment = sys::environment_with({});
    const auto output = sys::run_captured(std::move(options), LOOKUP_TIMEOUT);
    if (!output || !output->status.success())
        return std::nullopt;
    const std::filesystem::path path = decoded(output->out);
    // Only a path counts: an alias or a function prints something else, and a relative name
    // would be looked up in our own working folder.
    std::error_code error;
    if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return path;
}

Registration find_registration(McpClientKind kind, std::string_view endpoint)
{
    const auto home = home_folder();
    switch (kind) {
    case ClaudeCode:
        if (!home)
            return Registration::None;
        return json_registration(*home / ".claude.json", { "mcpServers", "url", CLAUDE_URL, CLAUDE_AUTHORIZATION });
    case CodexCli:
        return home ? codex_registration(*home / ".codex" / "config.toml", endpoint) : Registration::None;
    case OpenCode: {
        const auto path = opencode_config_path();
        return path ? json_registration(*path, { "mcp", "url", OPENCODE_URL, OPENCODE_AUTHORIZATION }) : Registration::None;
    }
    case GeminiCli: {
        const auto path = gemini_config_path();
        return path ? json_registration(*path, { "mcpServers", "httpUrl", GEMINI_URL, GEMINI_AUTHORIZATION })
                    : Registration::None;
    }
    case Droid:
        // Registered by the user, in whatever form; only the address is ours to compare.
        return home ? json_registration(*home / ".factory" / "mcp.json", { "mcpServers", "url", endpoint, std::nullopt })
                    : Registration::None;
    case Pi:
        return Registration::None;
    }
    return Registration::None;
}

bool is_configured(McpClientKind kind, std::string_view endpoint)
{
    return find_registration(kind, endpoint) == Registration::Current;
}

Result<void> configure_client(
    const McpClient& client, const std::filesystem::path& tool, std::string_view endpoint, const ClientSettings& settings)
{
    const std::string name(SERVER_NAME);
    switch (client.kind) {
    case ClaudeCode: {
        // There may be nothing to remove. The variables go in as written: no shell expands them.
        (void)run_cli(tool, { "mcp", "remove", "--scope", "user", name });
        TRY(added, run_cli(tool, { "mcp", "add", "--transport", "http", "--scope", "user", name, CLAUDE_URL, "--header",
                                     std::string("Authorization: ") + CLAUDE_AUTHORIZATION }));
        return {};
    }
    case CodexCli: {
        (void)run_cli(tool, { "mcp", "remove", name });
        TRY(added, run_cli(tool,
                       { "mcp", "add", name, "--url", std::string(endpoint), "--bearer-token-env-var", std::string(TOKEN_VARIABLE) }));
        return {};
    }
    case OpenCode:
        return configure_opencode(settings);
    case GeminiCli:
        return configure_gemini(settings);
    case Droid:
        return fail(DROID_MANUAL);
    case Pi:
        return fail(NO_MCP);
    }
    return fail(NO_MCP);
}

Result<std::string> run_cli(const std::filesystem::path& tool, const std::vector<std::string>& arguments)
{
    sys::SpawnOptions options;
    options.argv = { tool.string() };
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.program = tool;
    // The tool's own folder first, so a tool that starts its siblings (node beside a script) finds them.
    std::vector<std::pair<std::string, std::string>> overrides;
    const std::string folder = tool.parent_path().string();
    if (!folder.empty() && folder.find(':') == std::string::npos) {
        const char* path = std::getenv("PATH");
        overrides.emplace_back("PATH", path ? folder + ":" + path : folder);
    }
    options.environment = sys::environment_with(overrides);
    TRY(output, sys::run_captured(std::move(options), CLI_TIMEOUT));
    if (output.status.success())
        return decoded(output.out);
    std::string detail = decoded(output.err);
    if (detail.empty())
        detail = decoded(output.out);
    if (detail.empty())
        return fail("Command exited with " + exit_text(output.status));
    return fail(std::string(text::first_characters(detail, MAX_DETAIL_CHARACTERS)));
}

Result<ConfigJson> read_json(const std::filesystem::path& path)
{
    TRY(text, read_config_text(path, path));
    if (!text)
        return ConfigJson::object();
    return parse_config(path, *text);
}

std::optional<std::filesystem::path> opencode_config_path()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config)
        return std::filesystem::path(config) / "opencode" / "opencode.json";
    const auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / ".config" / "opencode" / "opencode.json";
}

std::optional<std::filesystem::path> gemini_config_path()
{
    const auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / ".gemini" / "settings.json";
}

std::vector<McpClientStatus> client_statuses(std::string_view endpoint)
{
    std::vector<McpClientStatus> statuses;
    for (const auto& client : CLIENTS) {
        auto status = base_status(client);
        status.installed = command_path(client.command).has_value();
        if (!status.installed) {
            status.message = NOT_INSTALLED;
        } else if (client.kind == Pi) {
            status.message = NO_MCP;
        } else {
            set_registration(status, client.kind, endpoint);
            status.trust_required = status.configured && client.kind == GeminiCli && gemini_requires_trust();
            status.message = status.trust_required ? std::string("Registered, but ") + GEMINI_TRUST
                : status.configured                ? "Connected to the current brambleyard MCP endpoint."
                : status.outdated                  ? OUTDATED
                                                   : "Ready to connect.";
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::vector<McpClientStatus> configure_clients(std::string_view endpoint, const ClientSettings& settings)
{
    std::vector<McpClientStatus> statuses;
    for (const auto& client : CLIENTS) {
        auto status = base_status(client);
        const auto tool = command_path(client.command);
        status.installed = tool.has_value();
        if (!tool) {
            status.message = SKIPPED;
        } else if (client.kind == Pi) {
            status.message = NO_MCP;
        } else if (auto configured = configure_client(client, *tool, endpoint, settings)) {
            status.configured = true;
            status.success = true;
            status.trust_required = client.kind == GeminiCli && gemini_requires_trust();
            status.message = status.trust_required
                ? std::string("Registered. Restart an existing agent session to load the tools. ") + GEMINI_TRUST
                : CONNECTED;
        } else {
            set_registration(status, client.kind, endpoint);
            status.success = false;
            status.message = configured.error();
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

} // namespace agents
