// How the web views draw: with the engine's accelerated compositing, or without it where the
// machine has no hardware GL (compositing on a software GL costs tens of milliseconds a frame and
// keeps the web process busy). A setting or an environment variable forces either.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _WebKitSettings WebKitSettings;

namespace desktop {

enum class Rendering { Composited, Uncomposited };

// The variable and the app-data file ("hardware-acceleration.dat") that force a mode: "on" or
// "off"; "auto" or nothing leaves the choice to the machine.
inline constexpr const char* RENDERING_VARIABLE = "BRAMBLEYARD_HARDWARE_ACCELERATION";
inline constexpr std::string_view RENDERING_SETTING = "hardware-acceleration";

// Facts about the machine that tell whether its GL is hardware.
struct GlProbe {
    bool render_node = false; // a /dev/dri/renderD* of a driver that is not a software one
    // The X server offers direct rendering (DRI3 or DRI2); true off X11 (a Wayland client draws
    // through the render node itself).
    bool display_direct = true;
    bool software_forced = false; // LIBGL_ALWAYS_SOFTWARE asks Mesa for its software rasteriser
};

bool has_hardware_gl(const GlProbe& probe);

// The variable wins over the setting, the setting over the machine; a value that is neither "on"
// nor "off" counts as unset.
Rendering choose_rendering(std::optional<std::string_view> variable, std::optional<std::string_view> setting,
    bool hardware_gl);

// The probe of this machine and its display (GUI thread); `drm_class` tells each node's driver.
GlProbe probe_gl(GdkDisplay* display, const std::filesystem::path& dri = "/dev/dri",
    const std::filesystem::path& drm_class = "/sys/class/drm");

// The mode for this process: the variable, the setting in `data_dir`, then the display's GL.
Rendering rendering_for(GdkDisplay* display, const std::filesystem::path& data_dir);

void apply_rendering(WebKitSettings* settings, Rendering rendering);

} // namespace desktop
