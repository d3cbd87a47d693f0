// Command handlers of the screenshots, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"
#include "screenshot/region.h"

#include <array>
#include <cstdint>
#include <string>

namespace shell {
class App;
}
namespace workbench {
struct Workbench;
}

namespace cmd {

struct ScreenshotArgs {
    std::string path;
    static constexpr auto table() { return std::array { fields::field<&ScreenshotArgs::path>("path") }; }
};

struct AnnotatedScreenshotArgs {
    std::string path;
    std::string data_url;
    static constexpr auto table()
    {
        return std::array { fields::field<&AnnotatedScreenshotArgs::path>("path"),
            fields::field<&AnnotatedScreenshotArgs::data_url>("dataUrl") };
    }
};

struct DataUrlArgs {
    std::string data_url;
    static constexpr auto table() { return std::array { fields::field<&DataUrlArgs::data_url>("dataUrl") }; }
};

// The overlay's selection: a map of its ten numbers.
Result<screenshot::RegionSelection> read_selection(const Json& value);

struct RegionArgs {
    screenshot::RegionSelection selection;
    static constexpr auto table() { return std::array { fields::field<&RegionArgs::selection, read_selection>("selection") }; }
};

Result<Json> list_screenshots(workbench::Workbench& bench);
Result<std::uint64_t> get_screenshots_size(workbench::Workbench& bench);
Result<void> open_screenshots_folder(shell::App& app);
Result<void> delete_screenshot(workbench::Workbench& bench, const ScreenshotArgs& args);
Result<std::string> screenshot_data_url(workbench::Workbench& bench, const ScreenshotArgs& args);
Result<void> save_annotated_screenshot(workbench::Workbench& bench, const AnnotatedScreenshotArgs& args);
Result<std::string> save_screenshot_from_dataurl(shell::App& app, const DataUrlArgs& args);
Result<void> prepare_region_screenshot(shell::App& app);
Result<std::string> save_region_screenshot(shell::App& app, const RegionArgs& args);
Result<void> cancel_region_screenshot(shell::App& app);
Result<std::string> get_temp_screenshot_path(workbench::Workbench& bench);
Result<std::string> get_temp_screenshot_data_url(workbench::Workbench& bench);

} // namespace cmd
