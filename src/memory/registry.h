// The memory of each space as the rest of the program reaches it: the registry of managers (one
// per space and folder), the user's memory settings and the background refresh.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "memory/manager.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spaces {
class SharedState;
}
namespace workbench {
struct Workbench;
}

namespace memory {

struct MemoryRegistry {
    std::mutex managers_mutex; // guards managers
    // Key: trimmed space id, NUL, canonical folder.
    std::map<std::string, memory::MemoryManager> managers;

    std::mutex indexing_mutex; // guards indexing, clearing and users
    std::condition_variable indexing_changed;
    std::set<std::string> indexing; // spaces whose background refresh runs
    // While set, clearing every space: no refresh starts and no operation begins.
    bool clearing = false;
    // Operations under way on some space's database (refresh threads included).
    std::uint64_t users = 0;
};

struct MemorySettings {
    bool enabled = true;
    bool automatic_indexing = true;
    bool session_memory = true;
    std::uint64_t max_file_size_kb = 1024;
};

Json to_json(const MemorySettings& settings);
// Each key optional (its default when missing); a wrong type or a repeated key gives nullopt.
std::optional<MemorySettings> settings_from_json(const Json& value);

// A space's manager, holding off the clearing of every space while it lives: keep it for the
// whole operation, and resolve no second space while holding it.
struct SpaceManager : memory::MemoryManager {
    std::shared_ptr<void> use;
};

// The space's cached manager, made (and its database opened) at its first use. Without a
// workdir the folder comes from the spaces list, read leniently: from the call's read of it
// when given one.
Result<SpaceManager> manager_for_space(workbench::Workbench& bench, std::string_view space_id,
    const std::optional<std::string>& workdir);
Result<SpaceManager> manager_for_space(
    workbench::Workbench& bench, std::string_view space_id, const spaces::SharedState& state);

// The settings file, or the defaults for anything that cannot be read.
MemorySettings settings(const workbench::Workbench& bench);
// Writes the settings file (values as given) and drops every cached manager.
Result<MemorySettings> update_settings(workbench::Workbench& bench, const MemorySettings& settings);

// Starts one indexing pass of the space on a thread of its own, unless one runs already; its
// start ({"indexing": true}) and its result go out as "memory-updated". `check` is the pass's
// look at the stored files' status when it may answer from the last one.
Result<void> refresh_async(workbench::Workbench& bench, const memory::MemoryManager& manager,
    memory::StatusCheck check = memory::StatusCheck::Due);

#ifdef BRAMBLEYARD_TEST_BRIDGE
// With the test bridge asked for, a pass waits to begin while the file named by
// BRAMBLEYARD_TEST_MEMORY_HOLD exists.
void wait_while_held_for_tests();
#endif

// Whether the background refresh of that (trimmed) space id runs.
bool is_indexing(MemoryRegistry& registry, const std::string& space_id);

// Empties every cached space and removes every memory database file; refused while a background
// refresh runs. Operations under way finish first and new ones wait until it is done.
Result<void> clear_all(workbench::Workbench& bench);

} // namespace memory
