// Global keyboard shortcuts: on X11 a passive grab of the key on the root window per shortcut,
// in a Wayland session the desktop portal's GlobalShortcuts (desktop/shortcut_portal.h); presses
// and releases go to the channel the page gave when it registered the shortcut.
#include "desktop/operations.h"

#include "core/screen.h"
#include "core/text.h"
#include "desktop/shortcut_portal.h"
#include "plugins/arguments.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <map>

namespace desktop {

namespace {

// Caps Lock and Num Lock must not change whether a shortcut fires.
constexpr unsigned LOCKS[] = { 0, LockMask, Mod2Mask, LockMask | Mod2Mask };

Result<std::pair<unsigned, KeySym>> parse_shortcut(const std::string& shortcut)
{
    unsigned modifiers = 0;
    std::optional<KeySym> key;
    std::size_t start = 0;
    while (start <= shortcut.size()) {
        auto end = shortcut.find('+', start);
        // "Ctrl++" names the plus key.
        if (end == start && start + 1 == shortcut.size())
            end = std::string::npos;
        const std::string part = shortcut.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string name = text::lower_ascii(part);
        if (name == "ctrl" || name == "control" || name == "commandorcontrol" || name == "cmdorctrl")
            modifiers |= ControlMask;
        else if (name == "shift")
            modifiers |= ShiftMask;
        else if (name == "alt" || name == "option")
            modifiers |= Mod1Mask;
        else if (name == "super" || name == "meta" || name == "command" || name == "cmd")
            modifiers |= Mod4Mask;
        else if (key || part.empty())
            return fail("invalid shortcut '" + shortcut + "'");
        else {
            static const std::map<std::string, KeySym> NAMED = {
                { "space", XK_space }, { "enter", XK_Return }, { "return", XK_Return }, { "tab", XK_Tab },
                { "escape", XK_Escape }, { "esc", XK_Escape }, { "backspace", XK_BackSpace }, { "delete", XK_Delete },
                { "insert", XK_Insert }, { "home", XK_Home }, { "end", XK_End }, { "pageup", XK_Page_Up },
                { "pagedown", XK_Page_Down }, { "up", XK_Up }, { "down", XK_Down }, { "left", XK_Left },
                { "right", XK_Right }, { "arrowup", XK_Up }, { "arrowdown", XK_Down }, { "arrowleft", XK_Left },
                { "arrowright", XK_Right }, { "plus", XK_plus }, { "+", XK_plus }, { "minus", XK_minus }, { "-", XK_minus },
            };
            if (const auto it = NAMED.find(name); it != NAMED.end())
                key = it->second;
            else if (part.size() == 1)
                key = XStringToKeysym(name.c_str());
            else
                key = XStringToKeysym(part.c_str());
            if (*key == NoSymbol)
                return fail("invalid shortcut '" + shortcut + "'");
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!key)
        return fail("invalid shortcut '" + shortcut + "': no key");
    return std::pair { modifiers, *key };
}

// A parsed shortcut as the portal takes it, in the freedesktop shortcuts format: "CTRL+SHIFT+s".
std::string portal_trigger(unsigned modifiers, KeySym key)
{
    std::string trigger;
    for (const auto& [mask, name] : { std::pair { ControlMask, "CTRL+" }, std::pair { Mod1Mask, "ALT+" },
             std::pair { ShiftMask, "SHIFT+" }, std::pair { Mod4Mask, "LOGO+" } })
        if (modifiers & mask)
            trigger += name;
    const char* key_name = XKeysymToString(key);
    return trigger + (key_name ? key_name : "");
}

void send_state(const ShortcutGrab& grab, const char* state)
{
    if (grab.channel)
        grab.channel->send_json(Json { { "shortcut", grab.shortcut }, { "state", state } });
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data)
{
    auto& grabs = static_cast<Shortcuts*>(data)->grabs;
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease)
        return GDK_FILTER_CONTINUE;
    const unsigned keycode = event->xkey.keycode;
    if (event->type == KeyRelease) {
        // The modifiers may already be up when the key itself is released.
        for (auto& [name, grab] : grabs) {
            if (grab.keycode != keycode || !grab.held)
                continue;
            grab.held = false;
            send_state(grab, "Released");
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }
    const unsigned modifiers = event->xkey.state & ~(LockMask | Mod2Mask);
    for (auto& [name, grab] : grabs) {
        if (grab.keycode != keycode || grab.modifiers != modifiers)
            continue;
        if (!grab.held) {
            grab.held = true;
            send_state(grab, "Pressed");
        }
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

Display* x_display()
{
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// X11: a passive grab of the key on the root window.
Result<Json> grab_operation(Shortcuts& shortcuts, const std::string& operation, const std::string& shortcut, const Json& arguments,
    const shell::ChannelOpener& open_channel)
{
    Display* display = x_display();
    if (!display)
        return fail("global shortcuts need an X11 display");
    const Window root = DefaultRootWindow(display);
    auto& table = shortcuts.grabs;
    if (operation == "unregister") {
        const auto it = table.find(shortcut);
        if (it == table.end())
            return fail("shortcut '" + shortcut + "' is not registered");
        for (const unsigned lock : LOCKS)
            XUngrabKey(display, static_cast<int>(it->second.keycode), it->second.modifiers | lock, root);
        XFlush(display);
        table.erase(it);
        return Json(nullptr);
    }
    if (table.contains(shortcut))
        return fail("shortcut '" + shortcut + "' is already registered");
    TRY(parsed, parse_shortcut(shortcut));
    const unsigned keycode = XKeysymToKeycode(display, parsed.second);
    if (keycode == 0)
        return fail("shortcut '" + shortcut + "' has no key on this keyboard");
    if (std::any_of(table.begin(), table.end(),
            [&](const auto& entry) { return entry.second.keycode == keycode && entry.second.modifiers == parsed.first; }))
        return fail("shortcut '" + shortcut + "' is already registered");
    if (!shortcuts.filtering) {
        gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, &shortcuts);
        // A held key then repeats as presses only, with one release at the end; without it X
        // sends a release before every repeated press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        shortcuts.filtering = true;
    }
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (const unsigned lock : LOCKS)
        XGrabKey(display, static_cast<int>(keycode), parsed.first | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        gdk_x11_display_error_trap_push(gdk_display);
        for (const unsigned lock : LOCKS)
            XUngrabKey(display, static_cast<int>(keycode), parsed.first | lock, root);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return fail("shortcut '" + shortcut + "' is taken by another application");
    }
    ShortcutGrab grab { shortcut, keycode, parsed.first, nullptr };
    if (arguments.contains("onEvent") && open_channel)
        grab.channel = open_channel(arguments["onEvent"]);
    table.emplace(shortcut, std::move(grab));
    return Json(nullptr);
}

} // namespace

Shortcuts::~Shortcuts()
{
    if (filtering)
        gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
}

void run_shortcut_operation(Shortcuts& shortcuts, const std::string& operation, const Json& arguments,
    const shell::ChannelOpener& open_channel, std::function<void(Result<Json>)> send)
{
    // Where no program may grab a key, the desktop's portal binds them.
    const bool portal = screen::wayland_session();
    if (operation == "is_supported") {
        if (!portal)
            return send(Json(x_display() != nullptr));
        return portal_offers_shortcuts([send = std::move(send)](bool offered) { send(Json(offered)); });
    }
    auto shortcut = plugins::text_argument(arguments, "shortcut");
    if (!shortcut)
        return send(fail(shortcut.error()));
    if (operation != "register" && operation != "unregister")
        return send(fail("shell:global_shortcut." + operation + " is not available in this shell"));
    if (!portal)
        return send(grab_operation(shortcuts, operation, *shortcut, arguments, open_channel));
    if (!shortcuts.portal)
        shortcuts.portal = make_shortcut_portal();
    if (operation == "unregister")
        return send(null_or_error(unregister_portal_shortcut(shortcuts.portal, *shortcut)));
    auto parsed = parse_shortcut(*shortcut);
    if (!parsed)
        return send(fail(parsed.error()));
    const Json description = arguments.value("description", Json());
    PortalShortcut entry { *shortcut, portal_trigger(parsed->first, parsed->second),
        description.is_string() ? description.get<std::string>() : *shortcut, nullptr };
    if (arguments.contains("onEvent") && open_channel)
        entry.channel = open_channel(arguments["onEvent"]);
    register_portal_shortcut(shortcuts.portal, std::move(entry), std::move(send));
}

} // namespace desktop
