// What the window shell says of the screen: its monitors, and the overlay windows laid over them.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace screen {

// A monitor as the shell lists it: position and size in physical pixels.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    double scale = 1;
    bool primary = false;
};

// Pixels, 8 bits per channel.
struct Image {
    unsigned width = 0;
    unsigned height = 0;
    std::string rgba; // width * height * 4 bytes, rows top to bottom
};

// Whether the session is a Wayland one, where no program reads the screen itself: the desktop's
// portal takes it for us.
bool wayland_session();

// A window of our own page without frame, kept above the others and out of the task bar, with
// a transparent background so the screen shows through; it takes the pointer and the keys.
struct OverlayWindow {
    std::string label;
    // Path and query of our page, "/?...".
    std::string page;
    std::string title;
    // Logical units.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Shown under the page where the screen was taken before the overlays opened (Wayland): the
    // monitor as it was, scaled to the window. None: the screen itself shows through.
    std::shared_ptr<const Image> backdrop;
    // Runs on the GUI thread when the window went away other than through close_window.
    std::function<void()> on_closed_elsewhere;
};

// What the window shell offers for overlays over the screen: the monitors, the windows and the
// GUI thread they live on.
class OverlayHost {
public:
    virtual ~OverlayHost() = default;

    // Runs `work` on the GUI thread (the only thread that touches windows).
    virtual void post_to_gui(std::function<void()> work) = 0;
    // The monitors in the shell's order, and the primary one (none when the shell knows none).
    // Any thread but the GUI thread.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    // Labels of every window and web view; any thread.
    virtual std::vector<std::string> window_labels() = 0;
    // GUI thread only.
    virtual Result<void> create_overlay_window(const OverlayWindow& window) = 0;
    // An unknown label is no error.
    virtual void close_window(const std::string& label) = 0;
    // Returns once the display server has handled every request made so far.
    virtual void sync_display() = 0;
    // Where the screen cannot be read a region at a time (Wayland), the whole screen taken once
    // through the desktop: a PNG file that the caller then owns; none where it can. Any thread
    // but the GUI thread; the desktop may ask the user first.
    virtual Result<std::optional<std::filesystem::path>> take_still() = 0;
};

} // namespace screen
