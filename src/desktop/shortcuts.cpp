// Global keyboard shortcuts on X11: a passive grab of the key on the root window per shortcut;
// presses and releases go to the channel the page gave when it registered the shortcut.
#include "desktop/operations.h"

#include "core/text.h"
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
                { "right", XK_Right }, { "plus", XK_plus }, { "+", XK_plus }, { "minus", XK_minus }, { "-", XK_minus },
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

} // namespace

Shortcuts::~Shortcuts()
{
    if (filtering)
        gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
}

Result<Json> run_shortcut_operation(Shortcuts& shortcuts, const std::string& operation, const Json& arguments, const shell::ChannelOpener& open_channel)
{
    TRY(shortcut, plugins::text_argument(arguments, "shortcut"));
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
    if (operation != "register")
        return fail("shell:global_shortcut." + operation + " is not available in this shell");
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

} // namespace desktop
