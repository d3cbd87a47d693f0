// Command handlers of the codebase memory.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <string_view>

namespace dispatch {
class Call;
}
namespace cmd {

Result<Json> memory_status(dispatch::Call& call);
Result<Json> memory_search(dispatch::Call& call);
Result<Json> memory_context_for_task(dispatch::Call& call);
Result<Json> memory_graph(dispatch::Call& call);
Result<Json> memory_list_decisions(dispatch::Call& call);
Result<Json> memory_list_handoffs(dispatch::Call& call);
Result<Json> memory_refresh(dispatch::Call& call);
Result<Json> memory_clear(dispatch::Call& call);
Result<Json> memory_ensure_index(dispatch::Call& call);
Result<Json> memory_record_activity(dispatch::Call& call);
Result<Json> memory_get_settings(dispatch::Call& call);
Result<Json> memory_update_settings(dispatch::Call& call);

} // namespace cmd
