// Global shortcuts through the desktop portal's GlobalShortcuts (Wayland, where no program may
// grab a key): one portal session holds every shortcut the page registered, and a change of
// that set binds it anew. Presses and releases reach the channel each registration gave.
#pragma once

#include "core/channel.h"
#include "core/json.h"
#include "core/result.h"

#include <functional>
#include <memory>
#include <string>

namespace desktop {

struct ShortcutPortal;

// One registration for the portal: the page's text, its trigger in the form the portal
// takes ("CTRL+SHIFT+s", the freedesktop shortcuts format) and what the desktop shows for it.
struct PortalShortcut {
    std::string shortcut;
    std::string trigger;
    std::string description;
    ChannelPtr channel;
};

std::shared_ptr<ShortcutPortal> make_shortcut_portal();

// GUI thread only. `send` answers once the desktop bound the shortcut, or with why not.
void register_portal_shortcut(const std::shared_ptr<ShortcutPortal>& portal, PortalShortcut shortcut,
    std::function<void(Result<Json>)> send);
Result<void> unregister_portal_shortcut(const std::shared_ptr<ShortcutPortal>& portal, const std::string& shortcut);

// Whether the session's portal offers GlobalShortcuts; `done` runs on the GUI thread.
void portal_offers_shortcuts(std::function<void(bool)> done);

} // namespace desktop
