// Our own back end of the portal's GlobalShortcuts, on the session bus under the name that
// tests/wayland/brambleyard-test.portal gives the portal: it binds whatever it is asked to, and
// the test fires a bound shortcut as the desktop would. Its calls arrive on the main context.
#pragma once

#include "core/result.h"

#include <gio/gio.h>

#include <map>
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
    // Each session's shortcuts as the last BindShortcuts gave them, by session; closed sessions
    // are gone.
    std::map<std::string, std::map<std::string, Bound>> sessions;
    // The app ids sessions were created for, in order.
    std::vector<std::string> app_ids;

    // The open session holding `id`, or "".
    std::string session_of(const std::string& id) const;
    // Activated or Deactivated of `id` in its session, as a key press or release would send.
    Result<void> fire(const std::string& id, bool pressed);

    // The D-Bus handlers.
    void on_call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* parameters,
        GDBusMethodInvocation* invocation);

private:
    GDBusConnection* m_bus = nullptr;
    std::map<std::string, guint> m_session_objects;
};
