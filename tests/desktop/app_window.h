// For the window tests: the app as start-up builds it, and its main window put on top for one test.
#pragma once

#include "desktop/desktop_app.h"
#include "desktop/view_script.h"
#include "dispatch/dispatch.h"
#include "support/invoke.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>

// Every state object registered as start-up does; commands go to `handler`, the real dispatcher
// unless a test needs its own. Never freed, as in the program: GTK may still call into it.
inline desktop::DesktopApp* started_app(shell::InvokeHandler handler = [](shell::App& app, dispatch::Invoke invoke) {
    return dispatch::dispatch(app, std::move(invoke));
})
{
    auto* app = new desktop::DesktopApp(std::move(handler));
    (void)Installed { *app };
    return app;
}

// The app's main window for one test. The other tests' windows sit at the same place, so it goes
// on top; on leaving, the space's terminal pane `pane` is ended and the window hidden.
class TopWindow {
public:
    TopWindow(desktop::DesktopApp& app, std::string pane)
        : m_app(app)
        , m_pane(std::move(pane))
    {
        m_app.open_main_window();
        view = m_app.find_view("main");
        window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gdk_window_raise(gtk_widget_get_window(window));
    }
    ~TopWindow()
    {
        (void)invoke(m_app, "kill_pty", { { "id", m_pane } }, std::make_shared<RecordingChannel>());
        gtk_widget_hide(window);
        settle(std::chrono::milliseconds(100));
    }
    TopWindow(const TopWindow&) = delete;
    TopWindow& operator=(const TopWindow&) = delete;

    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;

private:
    desktop::DesktopApp& m_app;
    std::string m_pane;
};
