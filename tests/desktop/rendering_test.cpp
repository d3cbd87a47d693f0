// The web views' rendering mode: what forces it, what the machine's GL decides, and the views
// built with it under this display.
#include "desktop/rendering.h"

#include "desktop/app_window.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using desktop::Rendering;

// Sets or clears the forcing variable for one scope.
class RenderingVariable {
public:
    explicit RenderingVariable(const char* value)
    {
        if (const char* old = std::getenv(desktop::RENDERING_VARIABLE))
            m_old = old;
        if (value)
            ::setenv(desktop::RENDERING_VARIABLE, value, 1);
        else
            ::unsetenv(desktop::RENDERING_VARIABLE);
    }
    ~RenderingVariable()
    {
        if (m_old)
            ::setenv(desktop::RENDERING_VARIABLE, m_old->c_str(), 1);
        else
            ::unsetenv(desktop::RENDERING_VARIABLE);
    }
    RenderingVariable(const RenderingVariable&) = delete;
    RenderingVariable& operator=(const RenderingVariable&) = delete;

private:
    std::optional<std::string> m_old;
};

TEST(Rendering, TheVariableThenTheSettingThenTheMachineChoose)
{
    struct Case {
        const char* name;
        std::optional<std::string_view> variable;
        std::optional<std::string_view> setting;
        bool hardware_gl;
        Rendering expected;
    };
    const Case cases[] = {
        { "a GPU keeps compositing", std::nullopt, std::nullopt, true, Rendering::Composited },
        { "no hardware GL draws without it", std::nullopt, std::nullopt, false, Rendering::Uncomposited },
        { "the setting forces it on", std::nullopt, "on", false, Rendering::Composited },
        { "the setting forces it off", std::nullopt, "off\n", true, Rendering::Uncomposited },
        { "the variable wins over the setting", "off", "on", true, Rendering::Uncomposited },
        { "the variable forces it on", "on", std::nullopt, false, Rendering::Composited },
        { "auto leaves it to the machine", "auto", "auto", false, Rendering::Uncomposited },
        { "an unknown variable falls to the setting", "yes", "on", false, Rendering::Composited },
        { "an empty variable counts as unset", "", std::nullopt, true, Rendering::Composited },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::choose_rendering(c.variable, c.setting, c.hardware_gl), c.expected);
    }
}

TEST(Rendering, HardwareGlNeedsARenderNodeADirectDisplayAndNoForcedSoftware)
{
    struct Case {
        const char* name;
        desktop::GlProbe probe;
        bool expected;
    };
    const Case cases[] = {
        { "a GPU on a direct display", { true, true, false }, true },
        { "no render node (a VM without a GPU)", { false, true, false }, false },
        { "a display without DRI (Xvfb, Xvnc, forwarded X)", { true, false, false }, false },
        { "LIBGL_ALWAYS_SOFTWARE", { true, true, true }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::has_hardware_gl(c.probe), c.expected);
    }
}

TEST(Rendering, OnlyARenderNodeOfARealDriverCounts)
{
    TempDir machine;
    const auto dri = machine.path / "dev/dri", drm = machine.path / "sys/class/drm";
    std::filesystem::create_directories(dri);
    auto with_driver = [&](const char* node, const char* driver) {
        machine.write(std::filesystem::path("dev/dri") / node, "");
        std::filesystem::create_directories(drm / node / "device");
        std::filesystem::create_symlink(std::filesystem::path("../../../bus/platform/drivers") / driver,
            drm / node / "device/driver");
    };
    EXPECT_FALSE(desktop::probe_gl(nullptr, machine.path / "missing", drm).render_node);
    machine.write("dev/dri/card0", "");
    EXPECT_FALSE(desktop::probe_gl(nullptr, dri, drm).render_node) << "a card without a render node is display only";
    with_driver("renderD128", "vgem");
    EXPECT_FALSE(desktop::probe_gl(nullptr, dri, drm).render_node) << "vgem draws on the processor";
    with_driver("renderD129", "i915");
    EXPECT_TRUE(desktop::probe_gl(nullptr, dri, drm).render_node);
}

// Under the test display (Xvfb: no DRI) the machine's choice is to draw without compositing.
TEST(Rendering, TheViewsOfThisDisplayFollowTheChoice)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        GTEST_SKIP() << "no X11 display";
    const desktop::GlProbe probe = desktop::probe_gl(display);
    if (probe.display_direct)
        GTEST_SKIP() << "this display offers direct rendering (not Xvfb)";

    TempDir data;
    struct Case {
        const char* name;
        const char* variable;
        const char* setting;
        Rendering expected;
    };
    const Case cases[] = {
        { "nothing set", nullptr, nullptr, Rendering::Uncomposited },
        { "the setting file forces it on", nullptr, "on", Rendering::Composited },
        { "the variable overrides the file", "off", "on", Rendering::Uncomposited },
        { "the variable alone", "on", nullptr, Rendering::Composited },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(data.path / "hardware-acceleration.dat");
        if (c.setting)
            data.write("hardware-acceleration.dat", c.setting);
        RenderingVariable variable(c.variable);
        EXPECT_EQ(desktop::rendering_for(display, data.path), c.expected);
    }

    // The window's view is built with the choice; nothing forces one in the tests' data folder.
    RenderingVariable variable(nullptr);
    auto* app = started_app();
    app->open_main_window();
    WebKitWebView* view = app->find_view("main");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

} // namespace
