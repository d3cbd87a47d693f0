// The configuration files belong to other programs, so a rewrite keeps every other key, replaces
// the file in one rename (never a torn file), and refuses anything it could not write back as it
// read it: comments, a duplicate key, a container of the wrong type.
#include "agents/clients.h"

#include "agents/home.h"
#include "core/text.h"
#include "sys/file.h"
#include "sys/process.h"
#include "terminal/terminal.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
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
constexpr unsigned PRIVATE_FILE = 0600;

constexpr const char* NOT_INSTALLED = "CLI is not installed or not available on PATH.";
constexpr const char* SKIPPED = "Skipped because the CLI is not installed.";
constexpr const char* NO_MCP = "This CLI does not expose built-in MCP configuration.";
constexpr const char* DROID_MANUAL = "Droid's MCP CLI cannot configure the required Authorization header automatically. "
                                     "Configure this authenticated endpoint manually.";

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

// Follows a chain of symbolic links to the file they name, so a linked configuration is
// rewritten at its target and the link stays.
std::filesystem::path link_target(const std::filesystem::path& path)
{
    std::filesystem::path current = path;
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(current, error); ++hops) {
        const auto next = std::filesystem::read_symlink(current, error);
        if (error)
            break;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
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

bool json_server_matches(
    const std::filesystem::path& path, std::string_view container, std::string_view url_key, std::string_view endpoint)
{
    const auto value = read_json(path);
    if (!value)
        return false;
    const ConfigJson* server = member(*value, container);
    server = server ? member(*server, SERVER_NAME) : nullptr;
    const ConfigJson* url = server ? member(*server, url_key) : nullptr;
    return url && url->is_string() && url->get_ref<const std::string&>() == endpoint;
}

bool codex_configured(const std::filesystem::path& path, std::string_view endpoint)
{
    const auto text = sys::read_file(path);
    if (!text)
        return false;
    const auto start = text->find("[mcp_servers.brambleyard]");
    if (start == std::string::npos)
        return false;
    const auto end = text->find("\n[", start);
    const std::string_view section = std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    return section.find(endpoint) != std::string_view::npos;
}

Result<ConfigJson> read_object(const std::filesystem::path& path)
{
    TRY(value, read_json(path));
    if (!value.is_object())
        return fail(path.string() + " must contain a JSON object");
    return value;
}

// An absent key becomes an empty object; anything but an object is refused.
Result<ConfigJson*> object_member(ConfigJson& parent, const std::string& key, const std::string& error)
{
    auto& value = parent[key];
    if (value.is_null())
        value = ConfigJson::object();
    if (!value.is_object())
        return fail(error);
    return &value;
}

Result<void> configure_opencode(std::string_view endpoint, std::string_view token, const ClientSettings& settings)
{
    const auto path = opencode_config_path();
    if (!path)
        return fail("Cannot locate the OpenCode config directory");
    auto jsonc = *path;
    jsonc.replace_extension(".jsonc");
    std::error_code error;
    if (std::filesystem::exists(jsonc, error) && !std::filesystem::exists(*path, error))
        return fail(jsonc.string() + " uses JSONC. Add brambleyard manually to preserve its comments.");
    TRY(config, read_object(*path));
    if (!config.contains("$schema"))
        config["$schema"] = settings.opencode_schema;
    const std::string shown = path->string();
    TRY(mcp, object_member(config, "mcp", "mcp in " + shown + " must be an object"));
    (*mcp)[std::string(SERVER_NAME)] = ConfigJson { { "type", "remote" }, { "url", endpoint }, { "enabled", true },
        { "headers", { { "Authorization", "Bearer " + std::string(token) } } } };
    TRY(permission, object_member(config, "permission", "permission in " + shown + " must be an object"));
    (*permission)["brambleyard_*"] = "ask";
    return write_json_with_backup(*path, config);
}

Result<void> configure_gemini(std::string_view endpoint, std::string_view token)
{
    const auto path = gemini_config_path();
    if (!path)
        return fail("Cannot locate the Gemini config directory");
    TRY(config, read_object(*path));
    TRY(servers, object_member(config, "mcpServers", "mcpServers in " + path->string() + " must be an object"));
    (*servers)[std::string(SERVER_NAME)] = ConfigJson { { "httpUrl", endpoint }, { "trust", false },
        { "headers", { { "Authorization", "Bearer " + std::string(token) } } } };
    return write_json_with_backup(*path, config);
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

bool is_configured(McpClientKind kind, std::string_view endpoint)
{
    const auto home = home_folder();
    switch (kind) {
    case ClaudeCode:
        return home && json_server_matches(*home / ".claude.json", "mcpServers", "url", endpoint);
    case CodexCli:
        return home && codex_configured(*home / ".codex" / "config.toml", endpoint);
    case OpenCode: {
        const auto path = opencode_config_path();
        return path && json_server_matches(*path, "mcp", "url", endpoint);
    }
    case GeminiCli: {
        const auto path = gemini_config_path();
        return path && json_server_matches(*path, "mcpServers", "httpUrl", endpoint);
    }
    case Droid:
        return home && json_server_matches(*home / ".factory" / "mcp.json", "mcpServers", "url", endpoint);
    case Pi:
        return false;
    }
    return false;
}

Result<void> configure_client(const McpClient& client, const std::filesystem::path& tool, std::string_view endpoint,
    std::string_view token, const ClientSettings& settings)
{
    const std::string name(SERVER_NAME);
    const std::string url(endpoint);
    switch (client.kind) {
    case ClaudeCode: {
        // There may be nothing to remove.
        (void)run_cli(tool, { "mcp", "remove", "--scope", "user", name });
        TRY(added, run_cli(tool, { "mcp", "add", "--transport", "http", "--scope", "user", name, url, "--header",
                                     "Authorization: Bearer " + std::string(token) }));
        return {};
    }
    case CodexCli: {
        // Codex reads the token from the variable every terminal of ours gets.
        (void)run_cli(tool, { "mcp", "remove", name });
        TRY(added, run_cli(tool, { "mcp", "add", name, "--url", url, "--bearer-token-env-var", "BRAMBLEYARD_MCP_TOKEN" }));
        return {};
    }
    case OpenCode:
        return configure_opencode(endpoint, token, settings);
    case GeminiCli:
        return configure_gemini(endpoint, token);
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
    TRY(text, sys::read_file_if_exists(path));
    if (!text)
        return ConfigJson::object();
    // nlohmann keeps the last of two equal keys; we refuse instead of losing one value.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    const ConfigJson::parser_callback_t watch = [&](int, ConfigJson::parse_event_t event, ConfigJson& parsed) {
        using Event = ConfigJson::parse_event_t;
        if (event == Event::object_start)
            open_objects.emplace_back();
        else if (event == Event::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == Event::key && !open_objects.empty() && parsed.is_string()
            && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
            duplicate = parsed.get<std::string>();
        return true;
    };
    auto value = json::parse<ConfigJson>(*text, watch);
    if (!value)
        return fail("Cannot safely update " + path.string() + ": " + value.error());
    if (duplicate)
        return fail("Cannot safely update " + path.string() + ": the key \"" + *duplicate + "\" appears twice in one object");
    return value;
}

Result<void> write_json_with_backup(const std::filesystem::path& path, const ConfigJson& value)
{
    const auto target = link_target(path);
    // Missing folders are made private: the file inside will hold a bearer token.
    TRY_VOID(sys::create_private_directories(target.parent_path()));
    TRY(old, sys::read_file_if_exists(target));
    const auto mode = file_mode(target);
    if (old)
        TRY_VOID(sys::replace_file(path.parent_path() / backup_name(path), *old, mode.value_or(PRIVATE_FILE)));
    const std::string text = value.dump(2, ' ', false, ConfigJson::error_handler_t::replace) + "\n";
    return sys::replace_file(target, text, mode.value_or(PRIVATE_FILE));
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
        if (!status.installed)
            status.message = NOT_INSTALLED;
        else if (client.kind == Pi)
            status.message = NO_MCP;
        else if ((status.configured = is_configured(client.kind, endpoint)))
            status.message = "Connected to the current brambleyard MCP endpoint.";
        else
            status.message = "Ready to connect.";
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::vector<McpClientStatus> configure_clients(
    std::string_view endpoint, std::string_view token, const ClientSettings& settings)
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
        } else if (auto configured = configure_client(client, *tool, endpoint, token, settings)) {
            status.configured = true;
            status.success = true;
            status.message = "Connected. Restart an existing agent session to load the tools.";
        } else {
            status.configured = is_configured(client.kind, endpoint);
            status.success = false;
            status.message = configured.error();
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

} // namespace agents
