// Our own back end of the portal's GlobalShortcuts, on the session bus under the name that
// tests/wayland/brambleyard-test.portal gives the portal: it binds whatever it is asked to
// (unless told to leave a shortcut out), and the test fires a bound shortcut as the desktop
// would. It answers on a thread of its own, as a program of its own would: the portal calls it
// synchronously while it starts, which may be while the test's thread waits for the portal.
#pragma once

#include "core/result.h"

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ShortcutsBackend {
public:
    static constexpr const char* BUS_NAME = "org.freedesktop.impl.portal.desktop.brambleyardtest";

    // Owns the name on a connection of its own; call before anything asks the portal.
    static Result<ShortcutsBackend*> start();

    struct Bound {
        std::string description;
        std::string preferred_trigger;
    };
    using Session = std::map<std::string, Bound>;

    // Each open session's shortcuts as its last bind gave them, by session handle.
    std::map<std::string, Session> sessions();
    // The open session holding `id`, or "".
    std::string session_of(const std::string& id);
    // How many binds were asked for.
    int binds();
    // From now on a bind leaves `id` out of its answer, as a user who turned it down.
    void refuse(const std::string& id);
    // Activated or Deactivated of `id` in its session, as a key press or release would send.
    Result<void> fire(const std::string& id, bool pressed);

    // The D-Bus handlers, on the back end's thread.
    void on_call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* parameters,
        GDBusMethodInvocation* invocation);

private:
    // Connects, serves the interface and owns the name; on the back end's thread.
    Result<void> serve();

    GDBusConnection* m_bus = nullptr;

    std::mutex m_mutex; // guards m_sessions, m_session_objects, m_refused and m_binds
    std::map<std::string, Session> m_sessions;
    std::map<std::string, guint> m_session_objects;
    std::set<std::string> m_refused;
    int m_binds = 0;
};
