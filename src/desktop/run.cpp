// The desktop shell's event loop: the window "main" is created once the loop runs, then the
// setup hook. Without a display the program runs headless instead.
#include "core/logging.h"
#include "desktop/desktop_app.h"
#include "shell/builder.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

bool run_window_shell(Builder& builder, Context&)
{
    // The end-to-end tests ask for the bridge alone and need no display.
    if (test_bridge_asked() && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return false;
    if (!desktop::open_display()) {
        logging::write_line("desktop: no display could be opened: running without a window");
        return false;
    }
    // Lives for the whole process, like the headless handle.
    auto* app = new desktop::DesktopApp(builder.handler());
    builder.install(*app);

    struct Start {
        Builder* builder;
        desktop::DesktopApp* app;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* start = static_cast<Start*>(data);
            auto* app = start->app;
            app->open_main_window();
            // The page's calls wait on this loop until the hook is done; the bridge's would not.
            if (const auto& hook = start->builder->setup_hook()) {
                auto result = hook(*app);
                if (!result)
                    fatal("failed to setup app: " + result.error());
            }
            start_test_bridge_if_asked(*app, start->builder->handler(),
                [app](EventSink sink) { app->add_event_sink(std::move(sink)); });
            delete start;
            return G_SOURCE_REMOVE;
        },
        new Start { &builder, app });
    gtk_main();
    // Nothing of ours runs at exit: background threads are abandoned with the process.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace shell
