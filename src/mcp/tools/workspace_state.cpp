// The shared workspace state. Nothing is cached: every read goes to the store file, so a call
// sees what the page or the previous call last wrote.
#include "mcp/tools/workspace_state.h"

#include "core/fields.h"
#include "core/text.h"
#include "mcp/answer.h"
#include "mcp/params.h"
#include "store/store.h"
#include "workbench/workbench.h"

namespace mcp::tools {

namespace {

Result<Space> parse_space(const Json& value)
{
    TRY(object, field_value(fields::record(value), ""));
    Space space;
    TRY(id, field_value(fields::text(object, "id"), "id"));
    TRY(name, field_value(fields::text(object, "name"), "name"));
    TRY(hue, field_value(fields::number(object, "hue", "f64"), "hue"));
    TRY(pinned, field_value(fields::flag(object, "pinned"), "pinned"));
    TRY(default_url, field_value(fields::optional_text(object, "defaultUrl"), "defaultUrl"));
    TRY(folder, field_value(fields::optional_text(object, "workdir"), "workdir"));
    TRY(icon, field_value(fields::optional_text(object, "iconDataUrl"), "iconDataUrl"));
    return Space { std::move(id), std::move(name), hue, pinned, std::move(default_url), std::move(folder),
        std::move(icon) };
}

// The parsed JSON of a store key, or none when it was never stored.
Result<std::optional<Json>> load_json(BrambleyardMcp& handler, std::string_view key)
{
    TRY(data_dir, bench(handler).data_dir);
    TRY(path, store::store_file_path(data_dir, key));
    TRY(text, store::load_store(data_dir, key));
    if (!text)
        return std::optional<Json>();
    TRY(value, json::parse(*text));
    return std::optional<Json>(std::move(value));
}

// A stored array of records, empty when the key was never stored; one bad record fails all.
template <class T>
Result<std::vector<T>> load_list(BrambleyardMcp& handler, std::string_view key, Result<T> (*parse)(const Json&))
{
    TRY(value, load_json(handler, key));
    std::vector<T> list;
    if (!value)
        return list;
    TRY(items, array_of(std::move(*value)));
    for (const Json& item : items) {
        TRY(record, parse(item));
        list.push_back(std::move(record));
    }
    return list;
}

Result<void> save_json(BrambleyardMcp& handler, std::string_view key, const Json& value)
{
    TRY(data_dir, bench(handler).data_dir);
    return store::save_store(data_dir, key, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

workbench::Workbench& bench(BrambleyardMcp& handler)
{
    return handler.bench;
}

Json to_json(const Space& space)
{
    const auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    Json object = Json::object();
    object["id"] = space.id;
    object["name"] = space.name;
    object["hue"] = space.hue;
    object["pinned"] = space.pinned;
    object["defaultUrl"] = optional(space.default_url);
    object["workdir"] = optional(space.workdir);
    object["iconDataUrl"] = optional(space.icon_data_url);
    return object;
}

Pane Pane::terminal(std::string id)
{
    Pane pane;
    pane.id = std::move(id);
    return pane;
}

std::vector<std::string> Pane::terminal_ids() const
{
    if (!is_split)
        return { id };
    auto ids = children[0].terminal_ids();
    for (auto& each : children[1].terminal_ids())
        ids.push_back(std::move(each));
    return ids;
}

Pane Pane::split(std::string_view target_id, std::string_view new_direction, const std::string& new_terminal_id) const
{
    if (id == target_id) {
        Pane wrapper;
        wrapper.is_split = true;
        wrapper.id = unique_id("split");
        wrapper.direction = std::string(new_direction);
        wrapper.ratio = 0.5;
        wrapper.children = { *this, terminal(new_terminal_id) };
        return wrapper;
    }
    if (!is_split)
        return *this;
    Pane copy = *this;
    copy.children = { children[0].split(target_id, new_direction, new_terminal_id),
        children[1].split(target_id, new_direction, new_terminal_id) };
    return copy;
}

std::optional<Pane> Pane::remove(std::string_view target) const
{
    if (id == target)
        return std::nullopt;
    if (!is_split)
        return *this;
    if (children[0].id == target)
        return children[1];
    if (children[1].id == target)
        return children[0];
    Pane copy = *this;
    copy.children = { *children[0].remove(target), *children[1].remove(target) };
    return copy;
}

Result<Pane> parse_pane(const Json& value)
{
    TRY(object, field_value(fields::record(value), ""));
    static constexpr std::array<std::string_view, 2> TYPES { "terminal", "split" };
    TRY(type, field_value(fields::one_of(object, "type", TYPES), "type"));
    TRY(id, field_value(fields::text(object, "id"), "id"));
    if (type == "terminal")
        return Pane::terminal(std::move(id));
    Pane pane;
    pane.is_split = true;
    pane.id = std::move(id);
    TRY(direction, field_value(fields::text(object, "direction"), "direction"));
    TRY(ratio, field_value(fields::number(object, "ratio", "f64"), "ratio"));
    TRY(first_value, field_value(fields::record(object, "first"), "first"));
    TRY(second_value, field_value(fields::record(object, "second"), "second"));
    TRY(first, parse_pane(first_value));
    TRY(second, parse_pane(second_value));
    pane.direction = std::move(direction);
    pane.ratio = ratio;
    pane.children = { std::move(first), std::move(second) };
    return pane;
}

Json to_json(const Pane& pane)
{
    Json object = Json::object();
    object["type"] = pane.is_split ? "split" : "terminal";
    object["id"] = pane.id;
    if (pane.is_split) {
        object["direction"] = pane.direction;
        object["ratio"] = pane.ratio;
        object["first"] = to_json(pane.children[0]);
        object["second"] = to_json(pane.children[1]);
    }
    return object;
}

Result<LauncherApp> parse_launcher_app(const Json& value)
{
    TRY(object, field_value(fields::record(value), ""));
    TRY(id, field_value(fields::text(object, "id"), "id"));
    TRY(name, field_value(fields::text(object, "name"), "name"));
    TRY(command, field_value(fields::text(object, "command"), "command"));
    return LauncherApp { std::move(id), std::move(name), std::move(command) };
}

Json to_json(const LauncherApp& app)
{
    Json object = Json::object();
    object["id"] = app.id;
    object["name"] = app.name;
    object["command"] = app.command;
    return object;
}

Result<Json> array_of(Json value)
{
    if (!value.is_array())
        return fail("invalid type: " + fields::describe(value) + ", expected a sequence");
    return value;
}

Result<std::optional<std::string>> load_store(BrambleyardMcp& handler, std::string_view key)
{
    TRY(value, load_json(handler, key));
    if (!value)
        return std::optional<std::string>();
    TRY(text, field_value(fields::text(*value), key));
    return std::optional<std::string>(std::move(text));
}

Result<void> save_store(BrambleyardMcp& handler, std::string_view key, std::string_view value)
{
    return save_json(handler, key, Json(std::string(value)));
}

Result<void> delete_store(BrambleyardMcp& handler, std::string_view key)
{
    TRY(data_dir, bench(handler).data_dir);
    return store::delete_store(data_dir, key);
}

std::string title_key(std::string_view space_id, std::string_view terminal_id)
{
    return "brambleyard-terminal-title-" + std::string(space_id) + "-" + std::string(terminal_id);
}

std::string layout_key(std::string_view space_id)
{
    return "brambleyard-layout-" + std::string(space_id);
}

std::string apps_key(std::string_view space_id)
{
    return "brambleyard-launcher-apps-" + std::string(space_id);
}

Result<std::vector<Space>> spaces(BrambleyardMcp& handler)
{
    return load_list(handler, SPACES_KEY, parse_space);
}

Result<Pane> layout(BrambleyardMcp& handler, std::string_view space_id)
{
    TRY(value, load_json(handler, layout_key(space_id)));
    if (!value)
        return fail(std::string(NO_LAYOUT));
    return parse_pane(*value);
}

Result<void> save_layout(BrambleyardMcp& handler, std::string_view space_id, const Pane& tree,
    const std::optional<std::string>& pane_id, const std::optional<std::string>& title,
    const std::optional<std::string>& command)
{
    const Json value = to_json(tree);
    TRY_VOID(save_json(handler, layout_key(space_id), value));
    return emit_change(handler, { "terminals", std::string(space_id), value, pane_id, title, command });
}

Result<std::vector<LauncherApp>> apps(BrambleyardMcp& handler, std::string_view space_id)
{
    return load_list(handler, apps_key(space_id), parse_launcher_app);
}

Result<void> save_apps(BrambleyardMcp& handler, std::string_view space_id, const std::vector<LauncherApp>& list)
{
    const Json value = to_json(list);
    TRY_VOID(save_json(handler, apps_key(space_id), value));
    return emit_change(handler, { "apps", std::string(space_id), value, {}, {}, {} });
}

Result<std::optional<std::string>> workdir(BrambleyardMcp& handler, std::string_view space_id)
{
    TRY(list, spaces(handler));
    for (auto& space : list)
        if (space.id == space_id)
            return std::move(space.workdir);
    return std::optional<std::string>();
}

Result<std::string> required_workdir(BrambleyardMcp& handler, std::string_view space_id)
{
    TRY(folder, workdir(handler, space_id));
    if (folder && !text::trim(*folder).empty())
        return std::move(*folder);
    return fail("Workspace '" + std::string(space_id) + "' has no working directory");
}

Result<std::string> resolve_space_id(BrambleyardMcp& handler, const std::optional<std::string>& space_id)
{
    const std::string_view given = space_id ? text::trim(*space_id) : std::string_view();
    if (!given.empty()) {
        TRY(list, spaces(handler));
        for (const auto& space : list)
            if (space.id == given)
                return std::string(given);
        return fail("Workspace '" + std::string(given) + "' does not exist");
    }
    TRY(active, load_store(handler, ACTIVE_SPACE_KEY));
    if (active && !active->empty())
        return std::move(*active);
    return fail(std::string(NO_ACTIVE_SPACE));
}

Json to_json(const StateChange& change)
{
    Json payload = Json::object();
    payload["area"] = change.area;
    payload["spaceId"] = change.space_id;
    payload["data"] = sort_keys(change.data);
    if (change.pane_id)
        payload["paneId"] = *change.pane_id;
    if (change.title)
        payload["title"] = *change.title;
    if (change.command)
        payload["command"] = *change.command;
    return payload;
}

Result<void> emit_change(BrambleyardMcp& handler, const StateChange& change)
{
    return handler.emit(STATE_CHANGED, to_json(change));
}

kanban::BoardLock lock_store_key(std::string_view key)
{
    // The same per-name locks as the boards, over store keys.
    static kanban::Boards KEYS;
    return kanban::lock_board(KEYS, key);
}

} // namespace mcp::tools
