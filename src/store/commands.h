// Command handlers of the key-value store and app-data files, and the web-view script command.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> load_all_store(dispatch::Call& call);
Result<Json> save_store(dispatch::Call& call);
Result<Json> delete_store(dispatch::Call& call);
Result<Json> load_app_data(dispatch::Call& call);
Result<Json> save_app_data(dispatch::Call& call);
Result<Json> eval_webview(dispatch::Call& call);

} // namespace cmd
