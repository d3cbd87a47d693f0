// Command handlers of the screenshots: the library, the temporary screenshot and region capture.
#include "screenshot/commands.h"

#include "screenshot/library.h"
#include "screenshot/region.h"
#include "screenshot/state.h"
#include "shell/app.h"
#include "sys/file.h"
#include "workbench/workbench.h"

#include <optional>

namespace cmd {

namespace {

std::optional<std::filesystem::path> temporary_path(screenshot::ScreenshotState& state)
{
    std::lock_guard lock(state.mutex);
    return state.temporary;
}

constexpr std::string_view NO_TEMPORARY = "No temp screenshot available";

} // namespace

Result<screenshot::RegionSelection> read_selection(const Json& value)
{
    auto map = fields::record(value);
    if (!map)
        return fail(std::move(map.error().reason));
    return screenshot::selection_from_json(value);
}

Result<Json> list_screenshots(workbench::Workbench& bench)
{
    TRY(folder, screenshot::library_folder(bench.data_dir));
    TRY(list, screenshot::list_library(folder));
    Json out = Json::array();
    for (const auto& info : list)
        out.push_back(screenshot::to_json(info));
    return out;
}

Result<std::uint64_t> get_screenshots_size(workbench::Workbench& bench)
{
    TRY(folder, screenshot::library_folder(bench.data_dir));
    return screenshot::library_size(folder);
}

Result<void> open_screenshots_folder(shell::App& app)
{
    TRY(folder, screenshot::library_folder(app.workbench().data_dir));
    TRY_VOID(sys::create_private_directories(folder));
    return app.open_folder(folder);
}

Result<void> delete_screenshot(workbench::Workbench& bench, const ScreenshotArgs& args)
{
    TRY(folder, screenshot::library_folder(bench.data_dir));
    return screenshot::delete_entry(folder, args.path);
}

Result<std::string> screenshot_data_url(workbench::Workbench& bench, const ScreenshotArgs& args)
{
    TRY(folder, screenshot::library_folder(bench.data_dir));
    return screenshot::read_data_url(folder, args.path);
}

Result<void> save_annotated_screenshot(workbench::Workbench& bench, const AnnotatedScreenshotArgs& args)
{
    TRY(folder, screenshot::library_folder(bench.data_dir));
    return screenshot::save_annotated(folder, args.path, args.data_url);
}

Result<std::string> save_screenshot_from_dataurl(shell::App& app, const DataUrlArgs& args)
{
    auto& bench = app.workbench();
    TRY(bytes, screenshot::decode_png_data_url(args.data_url));
    TRY(folder, screenshot::library_folder(bench.data_dir));
    TRY(path, screenshot::write_new(folder, bytes));
    screenshot::drop_temporary(bench.screenshots);
    const std::string text = screenshot::path_text(path);
    (void)app.emit("screenshot-saved", Json(text));
    screenshot::close_screenshot_overlays(app);
    return text;
}

namespace {

screenshot::RegionCapture region_capture(shell::App& app)
{
    auto& bench = app.workbench();
    return { app, bench.data_dir, bench.emit, bench.screenshots };
}

} // namespace

Result<void> prepare_region_screenshot(shell::App& app)
{
    return screenshot::prepare_region(region_capture(app));
}

Result<std::string> save_region_screenshot(shell::App& app, const RegionArgs& args)
{
    auto path = screenshot::save_region(region_capture(app), args.selection);
    if (!path) {
        // The overlays are already closing; the panel must stop waiting for a selection.
        (void)app.emit("screenshot-failed", Json(path.error()));
        return fail(path.error());
    }
    return screenshot::path_text(*path);
}

Result<void> cancel_region_screenshot(shell::App& app)
{
    screenshot::drop_temporary(app.workbench().screenshots);
    screenshot::close_screenshot_overlays(app);
    (void)app.emit("screenshot-cancelled", Json(nullptr));
    return {};
}

Result<std::string> get_temp_screenshot_path(workbench::Workbench& bench)
{
    const auto path = temporary_path(bench.screenshots);
    if (!path)
        return fail(std::string(NO_TEMPORARY));
    return screenshot::path_text(*path);
}

Result<std::string> get_temp_screenshot_data_url(workbench::Workbench& bench)
{
    auto& state = bench.screenshots;
    // Held across the read, so the file cannot be taken away half-read.
    std::lock_guard lock(state.mutex);
    if (!state.temporary)
        return fail(std::string(NO_TEMPORARY));
    TRY(bytes, sys::read_file(*state.temporary));
    return screenshot::data_url(screenshot::media_type_for(*state.temporary), bytes);
}

} // namespace cmd
