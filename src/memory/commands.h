// Command handlers of the codebase memory, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"
#include "memory/registry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace workbench {
struct Workbench;
}

namespace cmd {

// A space, and its folder when the page knows it (else the spaces list gives it).
struct MemorySpaceArgs {
    std::string space_id;
    std::optional<std::string> workdir;
    static constexpr auto table()
    {
        return std::array { fields::field<&MemorySpaceArgs::space_id>("spaceId"),
            fields::field<&MemorySpaceArgs::workdir>("workdir") };
    }
};

struct MemorySearchArgs {
    std::string space_id;
    std::optional<std::string> workdir;
    std::string query;
    std::optional<std::uint64_t> limit;
    static constexpr auto table()
    {
        using A = MemorySearchArgs;
        return std::array { fields::field<&A::space_id>("spaceId"), fields::field<&A::workdir>("workdir"),
            fields::field<&A::query>("query"), fields::field<&A::limit>("limit", fields::USIZE) };
    }
};

struct MemoryContextArgs {
    std::string space_id;
    std::optional<std::string> workdir;
    std::string task;
    std::optional<std::uint64_t> token_budget;
    static constexpr auto table()
    {
        using A = MemoryContextArgs;
        return std::array { fields::field<&A::space_id>("spaceId"), fields::field<&A::workdir>("workdir"),
            fields::field<&A::task>("task"), fields::field<&A::token_budget>("tokenBudget", fields::USIZE) };
    }
};

struct MemoryGraphArgs {
    std::string space_id;
    std::optional<std::string> workdir;
    // Kinds to keep; none or an empty list keeps all.
    std::optional<std::vector<std::string>> filters;
    std::optional<std::string> focus_id;
    std::optional<std::uint64_t> limit;
    static constexpr auto table()
    {
        using A = MemoryGraphArgs;
        return std::array { fields::field<&A::space_id>("spaceId"), fields::field<&A::workdir>("workdir"),
            fields::field<&A::filters>("filters"), fields::field<&A::focus_id>("focusId"),
            fields::field<&A::limit>("limit", fields::USIZE) };
    }
};

// One space, or every space when none is named.
struct MemoryAnySpaceArgs {
    std::optional<std::string> space_id;
    std::optional<std::string> workdir;
    static constexpr auto table()
    {
        return std::array { fields::field<&MemoryAnySpaceArgs::space_id>("spaceId"),
            fields::field<&MemoryAnySpaceArgs::workdir>("workdir") };
    }
};

struct MemoryFolderArgs {
    std::string space_id;
    std::string workdir;
    static constexpr auto table()
    {
        return std::array { fields::field<&MemoryFolderArgs::space_id>("spaceId"),
            fields::field<&MemoryFolderArgs::workdir>("workdir") };
    }
};

struct MemoryActivityArgs {
    std::string space_id;
    std::string workdir;
    std::string agent;
    std::uint64_t duration_ms = 0;
    static constexpr auto table()
    {
        using A = MemoryActivityArgs;
        return std::array { fields::field<&A::space_id>("spaceId"), fields::field<&A::workdir>("workdir"),
            fields::field<&A::agent>("agent"), fields::field<&A::duration_ms>("durationMs") };
    }
};

// The settings as the page sends them: a map whose keys each have their type.
fields::Field<memory::MemorySettings> read_memory_settings(const Json& value);

struct MemorySettingsArgs {
    memory::MemorySettings settings;
    static constexpr auto table()
    {
        return std::array { fields::field<&MemorySettingsArgs::settings, read_memory_settings>("settings") };
    }
};

// On one space: the workbench, the space's manager, which the dispatcher opens, and the record.
Result<Json> memory_status(workbench::Workbench&, const memory::SpaceManager&, const MemorySpaceArgs&);
Result<Json> memory_search(workbench::Workbench&, const memory::SpaceManager&, const MemorySearchArgs&);
Result<Json> memory_context_for_task(workbench::Workbench&, const memory::SpaceManager&, const MemoryContextArgs&);
Result<Json> memory_graph(workbench::Workbench&, const memory::SpaceManager&, const MemoryGraphArgs&);
Result<Json> memory_list_decisions(workbench::Workbench&, const memory::SpaceManager&, const MemorySpaceArgs&);
Result<Json> memory_list_handoffs(workbench::Workbench&, const memory::SpaceManager&, const MemorySpaceArgs&);
// Only while the settings index automatically: else the space is not opened and nothing is made.
bool indexes_automatically(const workbench::Workbench& bench);
Result<void> memory_ensure_index(workbench::Workbench&, const memory::SpaceManager&, const MemoryFolderArgs&);
// Only while the settings keep session memory.
bool keeps_session_memory(const workbench::Workbench& bench);
Result<void> memory_record_activity(workbench::Workbench&, const memory::SpaceManager&, const MemoryActivityArgs&);
// On the space named, or on every space when none is.
Result<void> memory_refresh(workbench::Workbench& bench, const MemoryAnySpaceArgs& args);
Result<void> memory_clear(workbench::Workbench& bench, const MemoryAnySpaceArgs& args);
Result<Json> memory_get_settings(workbench::Workbench& bench);
Result<Json> memory_update_settings(workbench::Workbench& bench, const MemorySettingsArgs& args);

} // namespace cmd
