// ScreenshotState: the temporary screenshot file, if one is waiting, and the still read from it.
#pragma once

#include "screenshot/capture.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace screenshot {

// The whole screen as the desktop took it before the overlays opened (Wayland), and the monitors
// it shows, in the shell's order: the image spans their logical layout.
struct Still {
    capture::Image image;
    std::vector<capture::Monitor> monitors;
};

struct ScreenshotState {
    std::mutex mutex; // guards temporary and still
    std::optional<std::filesystem::path> temporary;
    // Read from `temporary` for the selection under way; none where the screen is read live.
    std::shared_ptr<const Still> still;
};

// Takes the temporary screenshot and its still out of the state; the file goes, failures ignored.
// The still, for a caller that still needs it.
std::shared_ptr<const Still> drop_temporary(ScreenshotState& state);

} // namespace screenshot
