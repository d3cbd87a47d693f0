// The shared workspace state: its keys, its records and their two readers.
#include "spaces/spaces.h"

#include "core/ids.h"
#include "store/store.h"

namespace spaces {

namespace {

// A stored array of records, empty when the key was never stored; one bad record fails all.
template <class T>
Result<std::vector<T>> list_of(const std::optional<Json>& value, Result<T> (*parse)(const Json&))
{
    std::vector<T> list;
    if (!value)
        return list;
    TRY(items, array_of(*value));
    for (const Json& item : items) {
        TRY(record, parse(item));
        list.push_back(std::move(record));
    }
    return list;
}

template <class T>
Result<std::vector<T>> load_list(
    const std::filesystem::path& data_dir, std::string_view key, Result<T> (*parse)(const Json&))
{
    TRY(value, load_json(data_dir, key));
    return list_of(value, parse);
}

// A store value's text as JSON; none for none.
Result<std::optional<Json>> json_of(const std::optional<std::string>& text)
{
    if (!text)
        return std::optional<Json>();
    TRY(value, json::parse(*text));
    return std::optional<Json>(std::move(value));
}

} // namespace

std::string layout_key(std::string_view space_id)
{
    return "brambleyard-layout-" + std::string(space_id);
}

std::string apps_key(std::string_view space_id)
{
    return "brambleyard-launcher-apps-" + std::string(space_id);
}

std::string title_key(std::string_view space_id, std::string_view terminal_id)
{
    return "brambleyard-terminal-title-" + std::string(space_id) + "-" + std::string(terminal_id);
}

std::string browser_key(std::string_view space_id)
{
    return "brambleyard-browser-" + std::string(space_id);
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

Result<Space> parse_space(const Json& value)
{
    TRY(object, stored(fields::record(value), ""));
    TRY(id, stored(fields::text(object, "id"), "id"));
    TRY(name, stored(fields::text(object, "name"), "name"));
    TRY(hue, stored(fields::number(object, "hue", "f64"), "hue"));
    TRY(pinned, stored(fields::flag(object, "pinned"), "pinned"));
    TRY(default_url, stored(fields::optional_text(object, "defaultUrl"), "defaultUrl"));
    TRY(folder, stored(fields::optional_text(object, "workdir"), "workdir"));
    TRY(icon, stored(fields::optional_text(object, "iconDataUrl"), "iconDataUrl"));
    return Space { std::move(id), std::move(name), hue, pinned, std::move(default_url), std::move(folder),
        std::move(icon) };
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
        wrapper.id = ids::unique_id("split");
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
    TRY(object, stored(fields::record(value), ""));
    static constexpr std::array<std::string_view, 2> TYPES { "terminal", "split" };
    TRY(type, stored(fields::one_of(object, "type", TYPES), "type"));
    TRY(id, stored(fields::text(object, "id"), "id"));
    if (type == "terminal")
        return Pane::terminal(std::move(id));
    Pane pane;
    pane.is_split = true;
    pane.id = std::move(id);
    TRY(direction, stored(fields::text(object, "direction"), "direction"));
    TRY(ratio, stored(fields::number(object, "ratio", "f64"), "ratio"));
    TRY(first_value, stored(fields::record(object, "first"), "first"));
    TRY(second_value, stored(fields::record(object, "second"), "second"));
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
    TRY(object, stored(fields::record(value), ""));
    TRY(id, stored(fields::text(object, "id"), "id"));
    TRY(name, stored(fields::text(object, "name"), "name"));
    TRY(command, stored(fields::text(object, "command"), "command"));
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

Result<Json> array_member(const Json& object, std::string_view key)
{
    const Json* value = fields::find(object, key, true);
    if (!value)
        return fail(fields::json_reader_reason(key, fields::FieldError { fields::Problem::Missing, {} }));
    return array_of(*value);
}

Result<std::optional<Json>> load_json(const std::filesystem::path& data_dir, std::string_view key)
{
    TRY(text, store::load_store(data_dir, key));
    return json_of(text);
}

Result<void> save_json(const std::filesystem::path& data_dir, std::string_view key, const Json& value)
{
    return store::save_store(data_dir, key, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<std::optional<std::string>> load_text(const std::filesystem::path& data_dir, std::string_view key)
{
    TRY(value, load_json(data_dir, key));
    if (!value)
        return std::optional<std::string>();
    TRY(text, stored(fields::text(*value), key));
    return std::optional<std::string>(std::move(text));
}

Result<void> save_text(const std::filesystem::path& data_dir, std::string_view key, std::string_view value)
{
    return save_json(data_dir, key, Json(std::string(value)));
}

Result<void> remove_key(const std::filesystem::path& data_dir, std::string_view key)
{
    return store::delete_store(data_dir, key);
}

Result<std::vector<Space>> read_spaces(const std::filesystem::path& data_dir)
{
    return read_spaces(store::load_store(data_dir, SPACES_KEY));
}

Result<Pane> read_layout(const std::filesystem::path& data_dir, std::string_view space_id)
{
    TRY(value, load_json(data_dir, layout_key(space_id)));
    if (!value)
        return fail(std::string(NO_LAYOUT));
    return parse_pane(*value);
}

Result<std::vector<LauncherApp>> read_apps(const std::filesystem::path& data_dir, std::string_view space_id)
{
    return load_list(data_dir, apps_key(space_id), parse_launcher_app);
}

Result<std::vector<Space>> read_spaces(const Result<std::optional<std::string>>& text)
{
    if (!text)
        return fail(text.error());
    TRY(value, json_of(*text));
    return list_of(value, parse_space);
}

Json space_elements(const Result<std::optional<std::string>>& text)
{
    if (!text || !*text)
        return Json::array();
    auto list = json::parse(**text);
    return list && list->is_array() ? std::move(*list) : Json::array();
}

namespace {

const std::string* text_member(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

} // namespace

std::vector<SpaceFolder> space_folders(const Json& elements)
{
    std::vector<SpaceFolder> folders;
    for (const auto& space : elements) {
        if (!space.is_object())
            continue;
        const std::string* id = text_member(space, "id");
        const std::string* workdir = text_member(space, "workdir");
        if (id && workdir)
            folders.push_back({ *id, *workdir });
    }
    return folders;
}

std::optional<std::string> space_folder(const Json& elements, std::string_view space_id)
{
    for (const auto& space : elements) {
        if (!space.is_object())
            continue;
        const std::string* id = text_member(space, "id");
        if (!id || *id != space_id)
            continue;
        const std::string* workdir = text_member(space, "workdir");
        return workdir ? std::optional(*workdir) : std::nullopt;
    }
    return std::nullopt;
}

std::vector<SpaceFolder> space_folders(const std::filesystem::path& data_dir)
{
    return space_folders(space_elements(store::load_store(data_dir, SPACES_KEY)));
}

} // namespace spaces
