// The rendering mode of the web views (rendering.h).
#include "desktop/rendering.h"

#include "store/store.h"
#include "core/text.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace desktop {

namespace {

// Drivers whose render node draws on the processor all the same.
bool software_driver(const std::filesystem::path& drm_class, const std::filesystem::path& node)
{
    std::error_code error;
    const auto driver = std::filesystem::read_symlink(drm_class / node.filename() / "device/driver", error);
    if (error)
        return false;
    const std::string name = driver.filename().string();
    return name == "vgem" || name == "vkms";
}

std::optional<std::string_view> forced(std::optional<std::string_view> value)
{
    if (!value)
        return std::nullopt;
    const std::string_view trimmed = text::trim(*value);
    if (trimmed == "on" || trimmed == "off")
        return trimmed;
    return std::nullopt;
}

} // namespace

bool has_hardware_gl(const GlProbe& probe)
{
    return probe.render_node && probe.display_direct && !probe.software_forced;
}

Rendering choose_rendering(std::optional<std::string_view> variable, std::optional<std::string_view> setting,
    bool hardware_gl)
{
    auto mode = forced(variable);
    if (!mode)
        mode = forced(setting);
    if (!mode)
        return hardware_gl ? Rendering::Composited : Rendering::Uncomposited;
    return *mode == "on" ? Rendering::Composited : Rendering::Uncomposited;
}

GlProbe probe_gl(GdkDisplay* display, const std::filesystem::path& dri, const std::filesystem::path& drm_class)
{
    GlProbe probe;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dri, error))
        if (entry.path().filename().string().starts_with("renderD") && !software_driver(drm_class, entry.path()))
            probe.render_node = true;
    // Xvfb, Xvnc and a display forwarded over the network have neither: Mesa falls back to its
    // software rasteriser there even on a machine with a GPU.
    if (display && GDK_IS_X11_DISPLAY(display)) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        int opcode = 0, event = 0, error_base = 0;
        probe.display_direct = XQueryExtension(x, "DRI3", &opcode, &event, &error_base)
            || XQueryExtension(x, "DRI2", &opcode, &event, &error_base);
    }
    const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    probe.software_forced = software && *software && std::string_view(software) != "0";
    return probe;
}

Rendering rendering_for(GdkDisplay* display, const std::filesystem::path& data_dir)
{
    const char* variable = std::getenv(RENDERING_VARIABLE);
    const auto value = variable ? std::optional<std::string_view>(variable) : std::nullopt;
    std::optional<std::string> setting;
    if (!data_dir.empty())
        if (auto stored = store::load_app_data(data_dir, RENDERING_SETTING); stored && *stored)
            setting = **stored;
    // The probe opens nothing, but asks the X server: skipped when the choice is made already.
    if (forced(value) || forced(setting))
        return choose_rendering(value, setting, false);
    return choose_rendering(std::nullopt, std::nullopt, has_hardware_gl(probe_gl(display)));
}

void apply_rendering(WebKitSettings* settings, Rendering rendering)
{
    webkit_settings_set_hardware_acceleration_policy(settings,
        rendering == Rendering::Composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace desktop
