// Command handlers of the launcher apps.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> launch_app(dispatch::Call& call);
Result<Json> stop_app(dispatch::Call& call);
Result<Json> remove_app(dispatch::Call& call);
Result<Json> get_app_log(dispatch::Call& call);
Result<Json> list_running_apps(dispatch::Call& call);

} // namespace cmd
