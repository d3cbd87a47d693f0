// Command handlers of the screenshots.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> list_screenshots(dispatch::Call& call);
Result<Json> get_screenshots_size(dispatch::Call& call);
Result<Json> open_screenshots_folder(dispatch::Call& call);
Result<Json> delete_screenshot(dispatch::Call& call);
Result<Json> screenshot_data_url(dispatch::Call& call);
Result<Json> save_annotated_screenshot(dispatch::Call& call);
Result<Json> save_screenshot_from_dataurl(dispatch::Call& call);
Result<Json> prepare_region_screenshot(dispatch::Call& call);
Result<Json> save_region_screenshot(dispatch::Call& call);
Result<Json> cancel_region_screenshot(dispatch::Call& call);
Result<Json> get_temp_screenshot_path(dispatch::Call& call);
Result<Json> get_temp_screenshot_data_url(dispatch::Call& call);

} // namespace cmd
