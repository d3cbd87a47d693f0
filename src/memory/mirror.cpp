// The Kanban mirror: one note per task, kept equal to the board.
#include "memory/mirror.h"

#include "kanban/board.h"
#include "memory/registry.h"
#include "workbench/workbench.h"

namespace memory {

Result<void> sync_kanban(workbench::Workbench& bench, std::string_view space_id, std::string_view board_text)
{
    TRY(manager, manager_for_space(bench, space_id, std::nullopt));
    TRY(value, json::parse(board_text));
    std::vector<memory::ExternalMemoryNote> notes;
    for (const auto& column : kanban::read_board_leniently(value).columns)
        for (const auto& task : column.tasks)
            notes.push_back({ task.id, task.title, "Column: " + column.title + "\n" + task.description, std::nullopt });
    TRY_VOID(manager.sync_external_notes("kanban_task", notes));
    Json payload = Json::object();
    payload["kanban"] = true;
    payload["spaceId"] = std::string(space_id);
    bench.emit("memory-updated", payload);
    return {};
}

} // namespace memory
