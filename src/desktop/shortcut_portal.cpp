// The GlobalShortcuts session. A portal session is bound once, so every change of the set closes
// the session and binds the whole set in a new one; changes made meanwhile wait for that bind
// and then bind once more. GUI thread only: the portal's answers arrive on its main context.
#include "desktop/shortcut_portal.h"

#include "desktop/portal.h"

#include <algorithm>
#include <map>
#include <vector>

namespace desktop {

namespace {

constexpr const char* INTERFACE = "org.freedesktop.portal.GlobalShortcuts";

} // namespace

struct ShortcutPortal {
    ShortcutPortal() = default;
    ShortcutPortal(const ShortcutPortal&) = delete;
    ShortcutPortal& operator=(const ShortcutPortal&) = delete;

    struct Entry {
        PortalShortcut shortcut;
        // Between its activation and its deactivation.
        bool held = false;
    };
    using Send = std::function<void(Result<Json>)>;

    GDBusConnection* bus = nullptr;
    // What the page holds, bound or about to be.
    std::map<std::string, Entry> wanted;
    // Registrations answered when the bind under way (or the next) is done.
    std::vector<std::pair<std::string, Send>> waiting;
    // Shortcuts the user or the desktop turned down or failed to bind, and why: asked again, the
    // answer is the same without a new question (the page retries a failed registration, and a
    // desktop asked every few hundred milliseconds would ask the user as often).
    std::map<std::string, std::string> declined;
    // The session bound now; empty when there is none.
    std::string session;
    bool binding = false;
    bool bind_again = false;
    guint activated = 0;
    guint deactivated = 0;
};

namespace {

using PortalPtr = std::shared_ptr<ShortcutPortal>;

void bind(const PortalPtr& portal);

void send_state(ShortcutPortal::Entry& entry, const char* state)
{
    if (entry.shortcut.channel)
        entry.shortcut.channel->send_json(Json { { "shortcut", entry.shortcut.shortcut }, { "state", state } });
}

// Activated and Deactivated of our session's shortcuts; a repeated activation is dropped.
void on_transition(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters, gpointer data)
{
    auto& portal = *static_cast<ShortcutPortal*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
        return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    const auto it = portal.wanted.find(id);
    if (portal.session != session || it == portal.wanted.end())
        return;
    const bool pressed = std::string_view(signal) == "Activated";
    if (it->second.held == pressed)
        return;
    it->second.held = pressed;
    send_state(it->second, pressed ? "Pressed" : "Released");
}

Result<void> connect_bus(ShortcutPortal& portal)
{
    if (portal.bus)
        return {};
    TRY(bus, portal::session_bus());
    portal.bus = bus;
    // The portal lives as long as the process, and so do these.
    for (auto [member, id] : { std::pair { "Activated", &portal.activated }, std::pair { "Deactivated", &portal.deactivated } })
        *id = g_dbus_connection_signal_subscribe(bus, portal::BUS_NAME, INTERFACE, member, portal::OBJECT_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_transition, &portal, nullptr);
    return {};
}

// A shortcut held then ends with its session: its release would never arrive.
void close_session(ShortcutPortal& portal)
{
    if (portal.session.empty())
        return;
    for (auto& [name, entry] : portal.wanted)
        if (std::exchange(entry.held, false))
            send_state(entry, "Released");
    g_dbus_connection_call(portal.bus, portal::BUS_NAME, portal.session.c_str(), "org.freedesktop.portal.Session", "Close",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    portal.session.clear();
}

// The registrations of `names` answered: those the desktop bound succeed, the others fail and
// are dropped, and the desktop's refusal is remembered.
void answer(ShortcutPortal& portal, const std::vector<std::string>& names, const std::vector<std::string>& bound,
    const std::string& error, bool refused)
{
    std::vector<std::pair<std::string, ShortcutPortal::Send>> answered;
    std::erase_if(portal.waiting, [&](auto& entry) {
        if (std::find(names.begin(), names.end(), entry.first) == names.end())
            return false;
        answered.push_back(std::move(entry));
        return true;
    });
    for (auto& [name, send] : answered) {
        if (std::find(bound.begin(), bound.end(), name) != bound.end()) {
            send(Json(nullptr));
            continue;
        }
        portal.wanted.erase(name);
        const std::string text = error.empty() ? "the desktop did not bind the shortcut '" + name + "'" : error;
        if (refused)
            portal.declined[name] = text;
        send(fail(text));
    }
}

// After a bind: the answers, then the bind that changes since asked for.
void bound(const PortalPtr& portal, const std::vector<std::string>& names, const std::vector<std::string>& ids,
    const std::string& error)
{
    portal->binding = false;
    answer(*portal, names, ids, error, true);
    if (std::exchange(portal->bind_again, false))
        bind(portal);
}

std::vector<std::string> bound_ids(GVariant* results)
{
    std::vector<std::string> ids;
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (!shortcuts)
        return ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        ids.emplace_back(id);
        g_variant_unref(properties);
    }
    g_variant_unref(shortcuts);
    return ids;
}

std::string refusal(const portal::Response& response, const char* what)
{
    return std::string(response.code == 1 ? "the user declined to " : "the desktop refused to ") + what;
}

void bind_in_session(const PortalPtr& portal, std::string session, std::vector<std::string> names)
{
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& name : names) {
        const PortalShortcut& shortcut = portal->wanted.at(name).shortcut;
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger.c_str()));
        g_variant_builder_add(&shortcuts, "(sa{sv})", name.c_str(), &properties);
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = portal::next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    (void)portal::request(portal->bus, INTERFACE, "BindShortcuts",
        g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options), token,
        [portal, names](Result<portal::Response> response) {
            if (!response)
                return bound(portal, names, {}, "the desktop could not bind the shortcuts: " + response.error());
            if (response->code != 0)
                return bound(portal, names, {}, refusal(*response, "bind the shortcuts"));
            // What the desktop left out of its answer it will not bind.
            bound(portal, names, bound_ids(response->results.get()), "");
        });
}

// A new session for the whole set; the old one goes first, so no shortcut fires twice.
void bind(const PortalPtr& portal)
{
    if (portal->binding) {
        portal->bind_again = true;
        return;
    }
    close_session(*portal);
    if (portal->wanted.empty())
        return;
    portal->binding = true;
    std::vector<std::string> names;
    for (const auto& [name, entry] : portal->wanted)
        names.push_back(name);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = portal::next_token();
    const std::string session_token = portal::next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    (void)portal::request(portal->bus, INTERFACE, "CreateSession", g_variant_new("(a{sv})", &options), token,
        [portal, names](Result<portal::Response> response) {
            if (!response)
                return bound(portal, names, {}, "the desktop could not start a shortcut session: " + response.error());
            if (response->code != 0)
                return bound(portal, names, {}, refusal(*response, "start a shortcut session"));
            // A string in the portal's documentation, an object path in some versions.
            GVariant* handle = g_variant_lookup_value(response->results.get(), "session_handle", nullptr);
            const bool text = handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH));
            std::string session = text ? g_variant_get_string(handle, nullptr) : "";
            if (handle)
                g_variant_unref(handle);
            if (session.empty())
                return bound(portal, names, {}, "the desktop's shortcut session has no handle");
            // Kept from here on, so the next bind closes it even if this one fails.
            portal->session = session;
            // Names unregistered meanwhile are not bound; their registrations were answered.
            auto kept = names;
            std::erase_if(kept, [&](const std::string& name) { return !portal->wanted.contains(name); });
            bind_in_session(portal, std::move(session), std::move(kept));
        });
}

} // namespace

std::shared_ptr<ShortcutPortal> make_shortcut_portal()
{
    return std::make_shared<ShortcutPortal>();
}

void register_portal_shortcut(const std::shared_ptr<ShortcutPortal>& portal, PortalShortcut shortcut,
    std::function<void(Result<Json>)> send)
{
    if (auto connected = connect_bus(*portal); !connected)
        return send(fail("global shortcuts need the desktop portal: " + connected.error()));
    std::string name = shortcut.shortcut;
    if (portal->wanted.contains(name))
        return send(fail("shortcut '" + name + "' is already registered"));
    if (const auto it = portal->declined.find(name); it != portal->declined.end())
        return send(fail(it->second));
    portal->wanted.emplace(name, ShortcutPortal::Entry { std::move(shortcut) });
    portal->waiting.emplace_back(std::move(name), std::move(send));
    bind(portal);
}

Result<void> unregister_portal_shortcut(const std::shared_ptr<ShortcutPortal>& portal, const std::string& shortcut)
{
    if (!portal->wanted.erase(shortcut))
        return fail("shortcut '" + shortcut + "' is not registered");
    answer(*portal, { shortcut }, {}, "shortcut '" + shortcut + "' was unregistered before the desktop bound it", false);
    bind(portal);
    return {};
}

void portal_offers_shortcuts(std::function<void(bool)> done)
{
    auto bus = portal::session_bus();
    if (!bus)
        return done(false);
    portal::offers(*bus, INTERFACE, std::move(done));
    g_object_unref(*bus);
}

} // namespace desktop
