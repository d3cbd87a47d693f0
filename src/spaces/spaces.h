// The workspace state the page and the agents share through the store: the spaces list, each
// space's pane layout, launchers, terminal titles and browser address. Every shared key, the
// records in them, one strict reader (a record that does not read fails the whole value, in a
// JSON reader's words) and one lenient one (what does not read is skipped). Nothing is cached
// here: every read goes to the store file, so a caller sees what the page or the previous call
// last wrote, and no read creates anything on disk.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spaces {

// The keys, as the page spells them too (ui/src/store/sharedKeys.ts).
inline constexpr std::string_view SPACES_KEY = "brambleyard-spaces";
inline constexpr std::string_view ACTIVE_SPACE_KEY = "brambleyard-active-space";
std::string layout_key(std::string_view space_id);
std::string apps_key(std::string_view space_id);
std::string title_key(std::string_view space_id, std::string_view terminal_id);
std::string browser_key(std::string_view space_id);

inline constexpr std::string_view NO_LAYOUT = "Workspace terminal layout does not exist";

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
Result<Space> parse_space(const Json& value);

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

// The strict reader's words for a field of a stored record ("missing field `id`").
template <class T>
Result<T> stored(fields::Field<T> field, std::string_view key)
{
    if (!field)
        return fail(fields::json_reader_reason(key, field.error()));
    return std::move(*field);
}

// The value when it is an array, else the strict reader's reason.
Result<Json> array_of(Json value);
// A required array member of a stored object.
Result<Json> array_member(const Json& object, std::string_view key);

// A store value as JSON; none when the key was never stored.
Result<std::optional<Json>> load_json(const std::filesystem::path& data_dir, std::string_view key);
Result<void> save_json(const std::filesystem::path& data_dir, std::string_view key, const Json& value);
// The string stored under `key`, untrimmed; none when the key was never stored. Anything but a
// JSON string is the strict reader's error.
Result<std::optional<std::string>> load_text(const std::filesystem::path& data_dir, std::string_view key);
// Stores `value` as a JSON string.
Result<void> save_text(const std::filesystem::path& data_dir, std::string_view key, std::string_view value);
Result<void> remove_key(const std::filesystem::path& data_dir, std::string_view key);

// Strict: every space, in stored order; none stored is an empty list.
Result<std::vector<Space>> read_spaces(const std::filesystem::path& data_dir);
Result<Pane> read_layout(const std::filesystem::path& data_dir, std::string_view space_id);
Result<std::vector<LauncherApp>> read_apps(const std::filesystem::path& data_dir, std::string_view space_id);

// Lenient: the id and folder of each element of the spaces list that has both as texts, in list
// order; a list that is missing or does not read is empty.
struct SpaceFolder {
    std::string id;
    std::string workdir;
};
std::vector<SpaceFolder> space_folders(const std::filesystem::path& data_dir);

// The same two readers over the list's text as the store gave it (store::load_store), for a
// caller that reads it once: the strict one, and the lenient one's elements (empty when the list
// is missing or does not read) with its look-ups over them.
Result<std::vector<Space>> read_spaces(const Result<std::optional<std::string>>& text);
Json space_elements(const Result<std::optional<std::string>>& text);
std::vector<SpaceFolder> space_folders(const Json& elements);
std::optional<std::string> space_folder(const Json& elements, std::string_view space_id);

} // namespace spaces
