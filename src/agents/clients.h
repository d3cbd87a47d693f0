// Registration of the local MCP server with the agents' command-line tools: which are installed,
// which already name the running endpoint, and registering it through each tool's command line
// or by editing its JSON configuration. A registration names the token only as the variable our
// terminals set (BRAMBLEYARD_MCP_TOKEN), never the token itself.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace agents {

enum class McpClientKind { ClaudeCode, CodexCli, OpenCode, GeminiCli, Droid, Pi };

struct McpClient {
    std::string_view id;
    std::string_view label;
    std::string_view command;
    McpClientKind kind;
};

// The six known tools, in the order they are always processed.
std::span<const McpClient> mcp_clients();

struct McpClientStatus {
    std::string id;
    std::string label;
    bool installed = false;
    bool supported = true;
    bool configured = false;
    // Registered, but for another address or in an earlier form: "Connect all" brings it up to date.
    bool outdated = false;
    // Registered, but the tool loads it only in folders the user has told it to trust.
    bool trust_required = false;
    std::optional<bool> success;
    std::string message;
};

void to_json(Json& json, const McpClientStatus& status);

struct ClientSettings {
    // Written as "$schema" into a new OpenCode configuration.
    std::string opencode_schema = "https://opencode.ai/config.json";
    // Tests only: runs once the new text of a configuration file is made and before the file is
    // read again to be replaced, where its owner may write it.
    std::function<void()> before_replace;
};

// JSON whose objects keep their keys in byte order, as the rewritten configuration files do.
using ConfigJson = nlohmann::json;

// The tool's path when the login shell's `command -v` names an existing regular file.
std::optional<std::filesystem::path> command_path(std::string_view command);

enum class Registration { None, Current, Outdated };

// Current only for the form this program writes, naming `endpoint` where the tool does not read
// the address from BRAMBLEYARD_MCP_URL.
Registration find_registration(McpClientKind kind, std::string_view endpoint);
bool is_configured(McpClientKind kind, std::string_view endpoint);

Result<void> configure_client(const McpClient& client, const std::filesystem::path& tool, std::string_view endpoint,
    const ClientSettings& settings);

// The tool's trimmed standard output, or its error text.
Result<std::string> run_cli(const std::filesystem::path& tool, const std::vector<std::string>& arguments);

// A missing file reads as an empty object; anything but a regular file, a file past the size
// bound, text that does not parse, or text that repeats a key in one object, is refused.
Result<ConfigJson> read_json(const std::filesystem::path& path);

std::optional<std::filesystem::path> opencode_config_path();
std::optional<std::filesystem::path> gemini_config_path();

// One status per table row.
std::vector<McpClientStatus> client_statuses(std::string_view endpoint);
// One configuration attempt per table row; a failed row never stops the others.
std::vector<McpClientStatus> configure_clients(std::string_view endpoint, const ClientSettings& settings);

} // namespace agents
