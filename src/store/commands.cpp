// Command handlers of the key-value store and app-data files, and the web-view script command.
#include "store/commands.h"

#include "dispatch/dispatch.h"
#include "shell/app.h"
#include "store/store.h"
#include "workbench/workbench.h"

namespace cmd {

Result<Json> load_all_store(dispatch::Call& call)
{
    TRY(data_dir, call.bench.data_dir);
    TRY(entries, store::load_all_store(data_dir));
    Json list = Json::array();
    for (auto& [key, value] : entries)
        list.push_back(Json::array({ std::move(key), std::move(value) }));
    return list;
}

Result<Json> save_store(dispatch::Call& call)
{
    TRY(key, call.text("key"));
    TRY(value, call.text("value"));
    TRY(data_dir, call.bench.data_dir);
    TRY_VOID(store::save_store(data_dir, key, value));
    return Json(nullptr);
}

Result<Json> delete_store(dispatch::Call& call)
{
    TRY(key, call.text("key"));
    TRY(data_dir, call.bench.data_dir);
    TRY_VOID(store::delete_store(data_dir, key));
    return Json(nullptr);
}

Result<Json> load_app_data(dispatch::Call& call)
{
    TRY(key, call.text("key"));
    TRY(data_dir, call.bench.data_dir);
    TRY(value, store::load_app_data(data_dir, key));
    return value ? Json(std::move(*value)) : Json(nullptr);
}

Result<Json> save_app_data(dispatch::Call& call)
{
    TRY(key, call.text("key"));
    TRY(value, call.text("value"));
    TRY(data_dir, call.bench.data_dir);
    TRY_VOID(store::save_app_data(data_dir, key, value));
    return Json(nullptr);
}

Result<Json> eval_webview(dispatch::Call& call)
{
    TRY(label, call.text("label"));
    TRY(script, call.text("script"));
    TRY_VOID(call.app.eval_webview(label, script));
    return Json(nullptr);
}

} // namespace cmd
