// Command handlers of the screenshots: the library, the temporary screenshot and region capture.
#include "screenshot/commands.h"

#include "dispatch/dispatch.h"
#include "screenshot/library.h"
#include "screenshot/region.h"
#include "screenshot/state.h"
#include "shell/app.h"
#include "sys/file.h"
#include "workbench/workbench.h"

#include <optional>

namespace cmd {

namespace {

// Takes the temporary screenshot out of the state; its file goes, failures ignored.
void drop_temporary(screenshot::ScreenshotState& state)
{
    std::optional<std::filesystem::path> temporary;
    {
        std::lock_guard lock(state.mutex);
        temporary = std::exchange(state.temporary, std::nullopt);
    }
    if (temporary)
        (void)sys::remove_file_if_exists(*temporary);
}

std::optional<std::filesystem::path> temporary_path(screenshot::ScreenshotState& state)
{
    std::lock_guard lock(state.mutex);
    return state.temporary;
}

constexpr std::string_view NO_TEMPORARY = "No temp screenshot available";

} // namespace

Result<Json> list_screenshots(dispatch::Call& call)
{
    TRY(folder, screenshot::library_folder(call.bench.data_dir));
    TRY(list, screenshot::list_library(folder));
    Json out = Json::array();
    for (const auto& info : list)
        out.push_back(screenshot::to_json(info));
    return out;
}

Result<Json> get_screenshots_size(dispatch::Call& call)
{
    TRY(folder, screenshot::library_folder(call.bench.data_dir));
    TRY(size, screenshot::library_size(folder));
    return Json(size);
}

Result<Json> open_screenshots_folder(dispatch::Call& call)
{
    TRY(folder, screenshot::library_folder(call.bench.data_dir));
    TRY_VOID(sys::create_private_directories(folder));
    TRY_VOID(call.app.open_folder(folder));
    return Json(nullptr);
}

Result<Json> delete_screenshot(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    TRY(folder, screenshot::library_folder(call.bench.data_dir));
    TRY_VOID(screenshot::delete_entry(folder, path));
    return Json(nullptr);
}

Result<Json> screenshot_data_url(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    TRY(folder, screenshot::library_folder(call.bench.data_dir));
    TRY(url, screenshot::read_data_url(folder, path));
    return Json(std::move(url));
}

Result<Json> save_annotated_screenshot(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    TRY(data_url, call.text("dataUrl"));
    TRY(folder, screenshot::library_folder(call.bench.data_dir));
    TRY_VOID(screenshot::save_annotated(folder, path, data_url));
    return Json(nullptr);
}

Result<Json> save_screenshot_from_dataurl(dispatch::Call& call)
{
    TRY(data_url, call.text("dataUrl"));
    TRY(bytes, screenshot::decode_png_data_url(data_url));
    TRY(folder, screenshot::library_folder(call.bench.data_dir));
    TRY(path, screenshot::write_new(folder, bytes));
    drop_temporary(call.bench.screenshots);
    const std::string text = screenshot::path_text(path);
    (void)call.app.emit("screenshot-saved", Json(text));
    screenshot::close_screenshot_overlays(call.app);
    return Json(text);
}

namespace {

screenshot::RegionCapture region_capture(dispatch::Call& call)
{
    return { call.app, call.bench.data_dir, call.bench.emit };
}

} // namespace

Result<Json> prepare_region_screenshot(dispatch::Call& call)
{
    TRY_VOID(screenshot::prepare_region(region_capture(call)));
    return Json(nullptr);
}

Result<Json> save_region_screenshot(dispatch::Call& call)
{
    TRY(record, call.record("selection"));
    auto selection = screenshot::selection_from_json(record);
    if (!selection)
        return fail("invalid args `selection` for command `save_region_screenshot`: " + selection.error());
    auto path = screenshot::save_region(region_capture(call), *selection);
    if (!path) {
        // The overlays are already closing; the panel must stop waiting for a selection.
        (void)call.app.emit("screenshot-failed", Json(path.error()));
        return fail(path.error());
    }
    return Json(screenshot::path_text(*path));
}

Result<Json> cancel_region_screenshot(dispatch::Call& call)
{
    drop_temporary(call.bench.screenshots);
    screenshot::close_screenshot_overlays(call.app);
    (void)call.app.emit("screenshot-cancelled", Json(nullptr));
    return Json(nullptr);
}

Result<Json> get_temp_screenshot_path(dispatch::Call& call)
{
    const auto path = temporary_path(call.bench.screenshots);
    if (!path)
        return fail(std::string(NO_TEMPORARY));
    return Json(screenshot::path_text(*path));
}

Result<Json> get_temp_screenshot_data_url(dispatch::Call& call)
{
    auto& state = call.bench.screenshots;
    // Held across the read, so the file cannot be taken away half-read.
    std::lock_guard lock(state.mutex);
    if (!state.temporary)
        return fail(std::string(NO_TEMPORARY));
    TRY(bytes, sys::read_file(*state.temporary));
    return Json(screenshot::data_url(screenshot::media_type_for(*state.temporary), bytes));
}

} // namespace cmd
