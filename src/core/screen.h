// What the window shell says of the screen: its monitors, and the overlay windows laid over them.
#pragma once

#include <functional>
#include <string>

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
    // Runs on the GUI thread when the window went away other than through close_window.
    std::function<void()> on_closed_elsewhere;
};

} // namespace screen
