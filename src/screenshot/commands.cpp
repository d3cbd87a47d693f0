// Command handlers of the screenshots; not in this build yet.
#include "screenshot/commands.h"

#include "dispatch/dispatch.h"

namespace cmd {

namespace {

Result<Json> path_only(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    return dispatch::not_available(call);
}

} // namespace

Result<Json> list_screenshots(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> get_screenshots_size(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> open_screenshots_folder(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> delete_screenshot(dispatch::Call& call) { return path_only(call); }
Result<Json> screenshot_data_url(dispatch::Call& call) { return path_only(call); }

Result<Json> save_annotated_screenshot(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    TRY(data_url, call.text("dataUrl"));
    return dispatch::not_available(call);
}

Result<Json> save_screenshot_from_dataurl(dispatch::Call& call)
{
    TRY(data_url, call.text("dataUrl"));
    return dispatch::not_available(call);
}

Result<Json> prepare_region_screenshot(dispatch::Call& call) { return dispatch::not_available(call); }

Result<Json> save_region_screenshot(dispatch::Call& call)
{
    TRY(selection, call.record("selection"));
    return dispatch::not_available(call);
}

Result<Json> cancel_region_screenshot(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> get_temp_screenshot_path(dispatch::Call& call) { return dispatch::not_available(call); }
Result<Json> get_temp_screenshot_data_url(dispatch::Call& call) { return dispatch::not_available(call); }

} // namespace cmd
