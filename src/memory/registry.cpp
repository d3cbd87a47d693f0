// The registry of space memories, the settings file, the background refresh and clearing.
#include "memory/registry.h"

#include "core/text.h"
#include "memory/limits.h"
#include "memory/lines.h"
#include "spaces/spaces.h"
#include "spaces/target.h"
#include "sys/directory.h"
#include "sys/file.h"
#include "sys/thread.h"
#include "workbench/workbench.h"

#include <algorithm>

#ifdef BRAMBLEYARD_TEST_BRIDGE
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#endif

namespace memory {

namespace {

constexpr std::string_view SETTINGS_FILE = "brymemory-settings.json";

// Holds the clearing of every space off while it lives.
struct Use {
    explicit Use(MemoryRegistry& registry_)
        : registry(registry_)
    {
        std::unique_lock lock(registry.indexing_mutex);
        registry.indexing_changed.wait(lock, [&] { return !registry.clearing; });
        ++registry.users;
    }
    ~Use()
    {
        {
            std::lock_guard lock(registry.indexing_mutex);
            --registry.users;
        }
        registry.indexing_changed.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    MemoryRegistry& registry;
};


bool is_valid_space_id(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

} // namespace

#ifdef BRAMBLEYARD_TEST_BRIDGE
// For end-to-end tests of what happens while a pass runs: with the bridge asked for, a pass waits
// to begin while the file named by BRAMBLEYARD_TEST_MEMORY_HOLD exists.
void wait_while_held_for_tests()
{
    const char* bridge = std::getenv("BRAMBLEYARD_TEST_BRIDGE");
    const char* hold = std::getenv("BRAMBLEYARD_TEST_MEMORY_HOLD");
    if (!bridge || std::string_view(bridge) != "1" || !hold || !*hold)
        return;
    std::error_code error;
    while (std::filesystem::exists(hold, error))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
#endif

Json to_json(const MemorySettings& settings)
{
    Json json = Json::object();
    json["enabled"] = settings.enabled;
    json["automaticIndexing"] = settings.automatic_indexing;
    json["sessionMemory"] = settings.session_memory;
    json["maxFileSizeKb"] = settings.max_file_size_kb;
    return json;
}

std::optional<MemorySettings> settings_from_json(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    MemorySettings settings;
    for (const auto& [key, item] : value.items()) {
        bool* flag = key == "enabled" ? &settings.enabled
            : key == "automaticIndexing" ? &settings.automatic_indexing
            : key == "sessionMemory"     ? &settings.session_memory
                                         : nullptr;
        if (flag) {
            if (!item.is_boolean())
                return std::nullopt;
            *flag = item.get<bool>();
        } else if (key == "maxFileSizeKb") {
            if (!item.is_number_unsigned())
                return std::nullopt;
            settings.max_file_size_kb = item.get<std::uint64_t>();
        }
    }
    return settings;
}

namespace {

// The settings object of a file's text; a key given twice makes the whole file invalid.
std::optional<MemorySettings> parse_settings(const std::string& text)
{
    bool repeated = false;
    std::vector<std::set<std::string>> seen;
    const auto value = json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start)
            seen.emplace_back();
        else if (event == Json::parse_event_t::object_end && !seen.empty())
            seen.pop_back();
        else if (event == Json::parse_event_t::key && depth == 1 && !seen.empty()
            && !seen.back().insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    });
    if (!value || repeated)
        return std::nullopt;
    return settings_from_json(*value);
}

} // namespace

MemorySettings settings(const workbench::Workbench& bench)
{
    if (!bench.data_dir)
        return {};
    auto text = sys::read_file(*bench.data_dir / SETTINGS_FILE);
    if (!text)
        return {};
    return parse_settings(*text).value_or(MemorySettings {});
}

Result<MemorySettings> update_settings(workbench::Workbench& bench, const MemorySettings& settings)
{
    if (!bench.data_dir)
        return fail(bench.data_dir.error());
    TRY_VOID(sys::create_private_directories(*bench.data_dir));
    // Replaced whole: a torn file would read as the defaults and switch a disabled memory on.
    TRY_VOID(sys::replace_file(*bench.data_dir / SETTINGS_FILE, to_json(settings).dump(2), sys::PRIVATE_FILE_MODE));
    std::lock_guard lock(bench.memory.managers_mutex);
    bench.memory.managers.clear();
    return settings;
}

namespace {

Result<SpaceManager> open_space(workbench::Workbench& bench, std::string_view space_id, const std::string& folder)
{
    const std::string id(text::trim(space_id));
    if (!is_valid_space_id(id))
        return fail("Invalid workspace ID");
    std::error_code error;
    // An empty folder names no file; the library would call it an invalid argument instead.
    const auto canonical = folder.empty() ? (error = std::make_error_code(std::errc::no_such_file_or_directory),
                                                std::filesystem::path())
                                          : std::filesystem::canonical(folder, error);
    if (error)
        return fail("Invalid workspace folder: " + text::os_error(error));
    if (!std::filesystem::is_directory(canonical, error))
        return fail("Workspace path is not a directory");

    std::shared_ptr<void> use = std::make_shared<Use>(bench.memory);
    const std::string key = id + '\0' + text::lossy_utf8(canonical.native());
    {
        std::lock_guard lock(bench.memory.managers_mutex);
        if (auto cached = bench.memory.managers.find(key); cached != bench.memory.managers.end())
            return SpaceManager { cached->second, std::move(use) };
    }
    if (!bench.data_dir)
        return fail(bench.data_dir.error());
    const auto memory_folder = *bench.data_dir / "memory";
    TRY_VOID(sys::create_private_directories(memory_folder));
    memory::MemoryConfig config(id, canonical, memory_folder / (id + ".sqlite3"));
    config.max_file_bytes = memory::limits::max_file_bytes(settings(bench).max_file_size_kb);
    TRY(manager, memory::MemoryManager::open(std::move(config)));
    {
        std::lock_guard lock(bench.memory.managers_mutex);
        bench.memory.managers.insert_or_assign(key, manager);
    }
    return SpaceManager { std::move(manager), std::move(use) };
}

} // namespace

Result<SpaceManager> manager_for_space(workbench::Workbench& bench, std::string_view space_id,
    const std::optional<std::string>& workdir)
{
    if (workdir)
        return open_space(bench, space_id, *workdir);
    if (!bench.data_dir)
        return fail(bench.data_dir.error());
    return manager_for_space(bench, space_id, spaces::SharedState(*bench.data_dir));
}

Result<SpaceManager> manager_for_space(
    workbench::Workbench& bench, std::string_view space_id, const spaces::SharedState& state)
{
    auto listed = spaces::folder(state, space_id);
    if (!listed)
        return fail("Workspace '" + std::string(space_id) + "' has no folder");
    return open_space(bench, space_id, *listed);
}

Result<void> refresh_async(
    workbench::Workbench& bench, const memory::MemoryManager& manager, memory::StatusCheck check)
{
    MemoryRegistry& registry = bench.memory;
    const std::string id = manager.config.workspace_id;
    {
        std::lock_guard lock(registry.indexing_mutex);
        // While every space is cleared nothing starts; the next request indexes afresh.
        if (registry.clearing || !registry.indexing.insert(id).second)
            return {};
        ++registry.users;
    }
    auto finish = [&registry, id] {
        {
            std::lock_guard lock(registry.indexing_mutex);
            registry.indexing.erase(id);
            --registry.users;
        }
        registry.indexing_changed.notify_all();
    };
    auto started = sys::start_detached([manager, emit = bench.emit, finish, id, check] {
        // A view that read the status just before the pass began would otherwise show the space
        // as it was (a new one as "empty") until the pass ends.
        Json begun = Json::object();
        begun["indexing"] = true;
        begun["spaceId"] = id;
        emit("memory-updated", begun);
#ifdef BRAMBLEYARD_TEST_BRIDGE
        wait_while_held_for_tests();
#endif
        auto report = manager.refresh(check);
        finish();
        Json payload = Json::object();
        payload["error"] = report ? Json(nullptr) : Json(report.error());
        payload["result"] = report ? memory::to_json(*report) : Json(nullptr);
        payload["spaceId"] = id;
        emit("memory-updated", json::sort_keys(payload));
    });
    if (!started) {
        finish();
        return fail(started.error());
    }
    return {};
}

bool is_indexing(MemoryRegistry& registry, const std::string& space_id)
{
    std::lock_guard lock(registry.indexing_mutex);
    return registry.indexing.contains(space_id);
}

Result<void> clear_all(workbench::Workbench& bench)
{
    MemoryRegistry& registry = bench.memory;
    {
        std::unique_lock lock(registry.indexing_mutex);
        if (!registry.indexing.empty() || registry.clearing)
            return fail("Wait for BRYMemory indexing to finish before clearing all memory");
        // From here no refresh starts and no operation begins; the ones under way finish first,
        // so no connection is open on the files removed below.
        registry.clearing = true;
        registry.indexing_changed.wait(lock, [&] { return registry.users == 0; });
    }
    struct EndClearing {
        MemoryRegistry& registry;
        ~EndClearing()
        {
            {
                std::lock_guard lock(registry.indexing_mutex);
                registry.clearing = false;
            }
            registry.indexing_changed.notify_all();
        }
    } end_clearing { registry };

    std::vector<memory::MemoryManager> managers;
    {
        std::lock_guard lock(registry.managers_mutex);
        for (const auto& [key, manager] : registry.managers)
            managers.push_back(manager);
    }
    for (const auto& manager : managers)
        TRY_VOID(manager.clear());
    if (!bench.data_dir)
        return fail(bench.data_dir.error());
    const auto folder = *bench.data_dir / "memory";
    if (auto entries = sys::list_directory(folder.native())) {
        for (const auto& entry : *entries) {
            const std::string_view name = entry.name;
            if (name.ends_with(".sqlite3") || name.ends_with(".sqlite3-wal") || name.ends_with(".sqlite3-shm"))
                (void)sys::remove_file_if_exists(folder / entry.name);
        }
    }
    {
        std::lock_guard lock(registry.managers_mutex);
        registry.managers.clear();
    }
    return {};
}

} // namespace memory
