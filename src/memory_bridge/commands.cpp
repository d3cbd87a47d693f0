// Command handlers of the codebase memory. The memory itself is not in this build yet: each
// command checks its arguments and then says so.
#include "memory_bridge/commands.h"

#include "dispatch/dispatch.h"

namespace cmd {

namespace {

Result<Json> space_and_folder(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    return dispatch::not_available(call);
}

Result<Json> optional_space_and_folder(dispatch::Call& call)
{
    TRY(space_id, call.optional_text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    return dispatch::not_available(call);
}

} // namespace

Result<Json> memory_status(dispatch::Call& call) { return space_and_folder(call); }

Result<Json> memory_search(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    TRY(query, call.text("query"));
    TRY(limit, call.count("limit"));
    return dispatch::not_available(call);
}

Result<Json> memory_context_for_task(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    TRY(task, call.text("task"));
    TRY(token_budget, call.count("tokenBudget"));
    return dispatch::not_available(call);
}

Result<Json> memory_graph(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.optional_text("workdir"));
    TRY(filters, call.texts("filters"));
    TRY(focus_id, call.optional_text("focusId"));
    TRY(limit, call.count("limit"));
    return dispatch::not_available(call);
}

Result<Json> memory_list_decisions(dispatch::Call& call) { return space_and_folder(call); }
Result<Json> memory_list_handoffs(dispatch::Call& call) { return space_and_folder(call); }
Result<Json> memory_refresh(dispatch::Call& call) { return optional_space_and_folder(call); }
Result<Json> memory_clear(dispatch::Call& call) { return optional_space_and_folder(call); }

Result<Json> memory_ensure_index(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.text("workdir"));
    return dispatch::not_available(call);
}

Result<Json> memory_record_activity(dispatch::Call& call)
{
    TRY(space_id, call.text("spaceId"));
    TRY(workdir, call.text("workdir"));
    TRY(agent, call.text("agent"));
    TRY(duration_ms, call.u64("durationMs"));
    return dispatch::not_available(call);
}

Result<Json> memory_get_settings(dispatch::Call& call) { return dispatch::not_available(call); }

Result<Json> memory_update_settings(dispatch::Call& call)
{
    TRY(settings, call.record("settings"));
    return dispatch::not_available(call);
}

} // namespace cmd
