// The Kanban mirror: one note per task, kept equal to the board.
#include "memory_bridge/mirror.h"

#include "memory_bridge/registry.h"
#include "workbench/workbench.h"

namespace memory_bridge {

namespace {

std::string text_or(const Json& object, const char* key, std::string fallback)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

const Json* array_at(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? &*found : nullptr;
}

} // namespace

Result<void> sync_kanban(workbench::Workbench& bench, std::string_view space_id, std::string_view board_text)
{
    TRY(manager, manager_for_space(bench, space_id, std::nullopt));
    TRY(board, json::parse(board_text));
    std::vector<memory::ExternalMemoryNote> notes;
    if (const Json* columns = array_at(board, "columns")) {
        for (const Json& column : *columns) {
            const Json* tasks = array_at(column, "tasks");
            if (!tasks)
                continue;
            const std::string title = text_or(column, "title", "Kanban");
            for (const Json& task : *tasks) {
                if (!task.is_object() || !task.contains("id") || !task["id"].is_string())
                    continue;
                notes.push_back({ task["id"].get<std::string>(), text_or(task, "title", "Untitled task"),
                    "Column: " + title + "\n" + text_or(task, "description", ""), std::nullopt });
            }
        }
    }
    TRY_VOID(manager.sync_external_notes("kanban_task", notes));
    Json payload = Json::object();
    payload["kanban"] = true;
    payload["spaceId"] = std::string(space_id);
    bench.emit("memory-updated", payload);
    return {};
}

} // namespace memory_bridge
