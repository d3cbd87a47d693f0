// The recent sessions of Claude Code and Codex CLI, read from their JSON-lines logs, and the log
// walking that the usage readers share.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace agents {

struct AgentSession {
    std::string id;
    std::string agent;
    std::string title;
    std::string cwd;
    std::uint64_t modified = 0;
    std::uint32_t message_count = 0;
};

void to_json(Json& json, const AgentSession& session);

inline constexpr std::size_t MAX_SESSION_FILES = 120;
inline constexpr std::uint64_t DEFAULT_SESSION_LIMIT = 60;

struct LogFile {
    std::filesystem::path path;
    std::uint64_t modified = 0; // whole seconds since the epoch; 0 when unknown
};

// Appends every ".jsonl" file below `folder`, following linked folders; a folder reached twice
// (a link loop) is walked once.
void collect_jsonl(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list);

// Newest first (stable for equal times), at most MAX_SESSION_FILES.
std::vector<LogFile> newest_files(const std::vector<std::filesystem::path>& paths);

// One line, at most 120 characters and "…".
std::string truncate_title(std::string_view text);

// Sessions run to a few tens of MB; a tool caught in a loop has written logs of gigabytes, which
// are skipped rather than held in memory.
inline constexpr std::uint64_t MAX_LOG_BYTES = 256ull * 1024 * 1024;

// A log's text: none when it is missing, anything but a regular file, past MAX_LOG_BYTES or not
// UTF-8.
std::optional<std::string> read_log(const std::filesystem::path& path);

// Calls `line` with each line of `text` that parses as JSON; the others are skipped.
void for_each_json_line(std::string_view text, const std::function<void(const nlohmann::json&)>& line);

// `agent` "claude" or "codex" (any other: empty); newest first.
Result<std::vector<AgentSession>> list_agent_sessions(
    std::string_view agent, const std::optional<std::string>& cwd, std::optional<std::uint64_t> limit);

} // namespace agents
