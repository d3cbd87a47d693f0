// What kind of session the program runs in.
#include "core/screen.h"

#include <cstdlib>
#include <string_view>

namespace screen {

bool wayland_session()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return (type && std::string_view(type) == "wayland") || (display && *display);
}

} // namespace screen
