// Region capture: one selection overlay per monitor, the monitor and rectangle a selection
// names, and the capture into the library.
#pragma once

#include "core/events.h"
#include "core/json.h"
#include "core/result.h"
#include "core/screen.h"
#include "screenshot/capture.h"
#include "screenshot/state.h"

#include <filesystem>
#include <string>
#include <vector>

namespace screenshot {

inline constexpr std::string_view OVERLAY_LABEL = "screenshot-overlay";
inline constexpr std::string_view NO_MONITOR = "No monitor found";

// What the overlay page sends: the monitor it was opened for and the dragged rectangle in
// canvas units (the monitor's logical points).
struct RegionSelection {
    double offsetX = 0;
    double offsetY = 0;
    double monitorWidth = 0;
    double monitorHeight = 0;
    double canvasWidth = 0;
    double canvasHeight = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// All ten keys are required numbers.
Result<RegionSelection> selection_from_json(const Json& value);

// One window per monitor, in the shell's order, placed over it in logical units.
std::vector<screen::OverlayWindow> overlay_windows(const std::vector<screen::Monitor>& monitors);

// The first monitor whose scaled size matches the selection's, else the first primary one,
// else the first. The list is not empty.
std::size_t choose_monitor(const std::vector<capture::Monitor>& monitors, double monitor_width, double monitor_height);

struct Rectangle {
    unsigned x = 0;
    unsigned y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// Rounded half away from zero, negatives taken as 0, kept inside W x H and at least 1 x 1
// where the monitor allows.
Rectangle clamp_selection(const RegionSelection& selection, unsigned width, unsigned height);

// A rectangle of monitor `monitor`, in its logical units, cut from the still; at least one pixel.
Result<capture::Image> crop_still(const Still& still, std::size_t monitor, const Rectangle& rectangle);

// What region capture works with: the shell's overlays, the application-data folder (the library
// is inside it), where the screenshot events go and the state that keeps a still. `windows` and
// `state` outlive every overlay.
struct RegionCapture {
    screen::OverlayHost& windows;
    Result<std::filesystem::path> data_dir;
    EventSink emit;
    ScreenshotState& state;
};

// Closes every overlay window on the GUI thread; returns at once.
void close_screenshot_overlays(screen::OverlayHost& windows);

// Opens the overlays; runs on the async run time and waits for the GUI thread. Where the shell
// takes the screen whole (Wayland), it does so first and each overlay shows its monitor's part.
Result<void> prepare_region(const RegionCapture& region);

// Closes the overlays, waits until they are off the screen, captures (or cuts from the still)
// and writes the PNG; "screenshot-saved" follows (the caller tells of a failure).
Result<std::filesystem::path> save_region(const RegionCapture& region, const RegionSelection& selection);

} // namespace screenshot
