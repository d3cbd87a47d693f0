// The workspace state the tools share with the page: store values read and written whole, the
// records in them (spaces, pane layouts, launcher lists), the space a call acts on, and the
// "ai-control-state-changed" event that tells the page what changed.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"
#include "kanban/kanban.h"
#include "mcp/answer.h"
#include "mcp/params.h"
#include "mcp/router.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {
struct Workbench;
}

namespace mcp::tools {

inline constexpr std::string_view SPACES_KEY = "brambleyard-spaces";
inline constexpr std::string_view ACTIVE_SPACE_KEY = "brambleyard-active-space";
inline constexpr std::string_view STATE_CHANGED = "ai-control-state-changed";
inline constexpr std::string_view NO_LAYOUT = "Workspace terminal layout does not exist";
inline constexpr std::string_view NO_ACTIVE_SPACE = "No active workspace. Call workspaces_list and pass space_id.";

workbench::Workbench& bench(BrambleyardMcp& handler);

struct Space {
    std::string id;
    std::string name;
    double hue = 0;
    bool pinned = false;
    std::optional<std::string> default_url;
    std::optional<std::string> workdir;
    std::optional<std::string> icon_data_url;
};

// All seven keys, null for an absent optional one.
Json to_json(const Space& space);

// A pane layout: a terminal, or a split of two panes.
struct Pane {
    bool is_split = false;
    std::string id;
    std::string direction; // splits only, written back as read
    double ratio = 0.5;
    std::vector<Pane> children; // splits: first, second

    static Pane terminal(std::string id);

    // Depth-first, first before second.
    std::vector<std::string> terminal_ids() const;
    // The node with `target_id` (terminal or split) becomes the first half of a new split whose
    // second half is a new terminal; both subtrees are searched.
    Pane split(std::string_view target_id, std::string_view direction, const std::string& new_terminal_id) const;
    // Without the node `id`, its sibling in its parent's place; none when nothing is left.
    std::optional<Pane> remove(std::string_view id) const;
};

Result<Pane> parse_pane(const Json& value);
// Declared key order: type, id, then direction, ratio, first, second.
Json to_json(const Pane& pane);

struct LauncherApp {
    std::string id;
    std::string name;
    std::string command;
};

Result<LauncherApp> parse_launcher_app(const Json& value);
Json to_json(const LauncherApp& app);

// An array of the records, each written by its own to_json.
template <class T>
Json to_json(const std::vector<T>& records)
{
    Json array = Json::array();
    for (const auto& record : records)
        array.push_back(to_json(record));
    return array;
}

// A field of a stored record, or the reader's message ("missing field `id`").
template <class T>
Result<T> field_value(fields::Field<T> field, std::string_view key)
{
    if (!field)
        return fail(field.error().problem == fields::Problem::Missing ? missing_field(key) : field.error().reason);
    return std::move(*field);
}

// The value when it is an array, else the reader's message.
Result<Json> array_of(Json value);

// The string stored under `key`, untrimmed; none when the key was never stored. Anything but a
// JSON string is the parser's error.
Result<std::optional<std::string>> load_store(BrambleyardMcp& handler, std::string_view key);
// Stores `value` as a JSON string.
Result<void> save_store(BrambleyardMcp& handler, std::string_view key, std::string_view value);
Result<void> delete_store(BrambleyardMcp& handler, std::string_view key);
std::string title_key(std::string_view space_id, std::string_view terminal_id);
std::string layout_key(std::string_view space_id);
std::string apps_key(std::string_view space_id);

// Every space, in stored order; a record that does not read makes the whole list fail.
Result<std::vector<Space>> spaces(BrambleyardMcp& handler);
Result<Pane> layout(BrambleyardMcp& handler, std::string_view space_id);
// Writes the layout, then announces it ("terminals").
Result<void> save_layout(BrambleyardMcp& handler, std::string_view space_id, const Pane& layout,
    const std::optional<std::string>& pane_id = {}, const std::optional<std::string>& title = {},
    const std::optional<std::string>& command = {});
Result<std::vector<LauncherApp>> apps(BrambleyardMcp& handler, std::string_view space_id);
// Writes the list, then announces it ("apps").
Result<void> save_apps(BrambleyardMcp& handler, std::string_view space_id, const std::vector<LauncherApp>& list);

// The working directory as stored; none when the space has none or does not exist.
Result<std::optional<std::string>> workdir(BrambleyardMcp& handler, std::string_view space_id);
// The working directory, untrimmed, when it is not blank.
Result<std::string> required_workdir(BrambleyardMcp& handler, std::string_view space_id);

// An explicit id is trimmed and must name a space; without one, the stored active space as it
// stands, unchecked.
Result<std::string> resolve_space_id(BrambleyardMcp& handler, const std::optional<std::string>& space_id);

struct StateChange {
    std::string area;
    std::string space_id;
    Json data;
    std::optional<std::string> pane_id;
    std::optional<std::string> title;
    std::optional<std::string> command;
};

// {"area", "spaceId", "data" (keys sorted), then only the optional keys given}.
Json to_json(const StateChange& change);
Result<void> emit_change(BrambleyardMcp& handler, const StateChange& change);

// Holds one store key against the other tools' read-change-writes of it. Never held while a
// call waits for the user.
kanban::BoardLock lock_store_key(std::string_view key);

} // namespace mcp::tools

// In a tool body: the value of a Result, or the body answers its error as a tool error.
#define TOOL_TRY(name, expr)                                            \
    auto BRY_CONCAT(name, _result) = (expr);                            \
    if (!BRY_CONCAT(name, _result))                                     \
        return ::mcp::tool_error(std::move(BRY_CONCAT(name, _result).error())); \
    [[maybe_unused]] auto name = std::move(*BRY_CONCAT(name, _result))

// In a tool body: nothing, or the body answers the error as a tool error.
#define TOOL_TRY_VOID(expr)                                             \
    do {                                                                \
        if (auto tool_try_result = (expr); !tool_try_result)            \
            return ::mcp::tool_error(std::move(tool_try_result.error())); \
    } while (false)

// In a tool body: the trimmed required text, or the protocol error "<key> is required".
#define TOOL_REQUIRE(name, value, key)                                  \
    auto BRY_CONCAT(name, _required) = ::mcp::required(value, key);      \
    if (!BRY_CONCAT(name, _required))                                   \
        return std::unexpected(std::move(BRY_CONCAT(name, _required).error())); \
    auto name = std::move(*BRY_CONCAT(name, _required))
