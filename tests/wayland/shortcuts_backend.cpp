// The GlobalShortcuts back end the tests' portal uses: every session and bind is granted at once,
// without asking anyone, and remembered for the test to read and fire.
#include "wayland/shortcuts_backend.h"

#include <future>
#include <memory>
#include <thread>

namespace {

constexpr const char* OBJECT_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.impl.portal.GlobalShortcuts";
constexpr const char* SESSION = "org.freedesktop.impl.portal.Session";

constexpr const char* INTERFACES = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

std::string error_text(GError* error)
{
    std::string text = error->message;
    g_error_free(error);
    return text;
}

GDBusNodeInfo* interfaces()
{
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACES, nullptr);
    return info;
}

void on_method(GDBusConnection* bus, const char*, const char* path, const char* interface, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    static_cast<ShortcutsBackend*>(data)->on_call(bus, path, interface, method, parameters, invocation);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer)
{
    return g_variant_new_uint32(1);
}

constexpr GDBusInterfaceVTable VTABLE = { on_method, on_property, nullptr, {} };

GVariant* shortcut_list(const std::map<std::string, ShortcutsBackend::Bound>& shortcuts)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, bound] : shortcuts) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(bound.description.c_str()));
        g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(bound.preferred_trigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
    }
    return g_variant_builder_end(&list);
}

GVariant* granted(GVariant* shortcuts)
{
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts);
    return g_variant_new("(ua{sv})", 0u, &results);
}

} // namespace

Result<ShortcutsBackend*> ShortcutsBackend::start()
{
    auto* backend = new ShortcutsBackend();
    auto ready = std::make_shared<std::promise<Result<void>>>();
    auto answer = ready->get_future();
    // Never joined: it serves the portal until the process ends.
    std::thread([backend, ready] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        auto started = backend->serve();
        const bool ok = started.has_value();
        ready->set_value(std::move(started));
        while (ok)
            g_main_context_iteration(context, TRUE);
    }).detach();
    TRY_VOID(answer.get());
    return backend;
}

Result<void> ShortcutsBackend::serve()
{
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    m_bus = address
        ? g_dbus_connection_new_for_address_sync(address,
              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, &error)
        : nullptr;
    g_free(address);
    if (!m_bus)
        return fail("no session bus: " + error_text(error));
    g_dbus_connection_register_object(m_bus, OBJECT_PATH, g_dbus_node_info_lookup_interface(interfaces(), SHORTCUTS), &VTABLE,
        this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", BUS_NAME, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply)
        return fail("could not own " + std::string(BUS_NAME) + ": " + error_text(error));
    guint32 owned = 0;
    g_variant_get(reply, "(u)", &owned);
    g_variant_unref(reply);
    if (owned != 1)
        return fail(std::string(BUS_NAME) + " is owned by another program");
    return {};
}

std::map<std::string, ShortcutsBackend::Session> ShortcutsBackend::sessions()
{
    std::lock_guard lock(m_mutex);
    return m_sessions;
}

std::string ShortcutsBackend::session_of(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [session, shortcuts] : m_sessions)
        if (shortcuts.contains(id))
            return session;
    return "";
}

int ShortcutsBackend::binds()
{
    std::lock_guard lock(m_mutex);
    return m_binds;
}

void ShortcutsBackend::refuse(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    m_refused.insert(id);
}

Result<void> ShortcutsBackend::fire(const std::string& id, bool pressed)
{
    const std::string session = session_of(id);
    if (session.empty())
        return fail("no open session binds " + id);
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(m_bus, nullptr, OBJECT_PATH, SHORTCUTS, pressed ? "Activated" : "Deactivated",
            g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), static_cast<guint64>(g_get_monotonic_time() / 1000),
                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            &error))
        return fail(error_text(error));
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    return {};
}

void ShortcutsBackend::on_call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation)
{
    const std::string name = method;
    if (std::string_view(interface) == SESSION) {
        guint object = 0;
        {
            std::lock_guard lock(m_mutex);
            if (const auto it = m_session_objects.find(path); it != m_session_objects.end()) {
                object = it->second;
                m_session_objects.erase(it);
            }
            m_sessions.erase(path);
        }
        if (object)
            g_dbus_connection_unregister_object(bus, object);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const char* handle = nullptr;
    const char* session = nullptr;
    if (name == "CreateSession") {
        g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session, nullptr, nullptr);
        const guint object = g_dbus_connection_register_object(
            bus, session, g_dbus_node_info_lookup_interface(interfaces(), SESSION), &VTABLE, this, nullptr, nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_sessions[session];
            m_session_objects[session] = object;
        }
        // The portal's front end reads "shortcuts" from this answer unchecked; a session's are
        // none yet.
        g_dbus_method_invocation_return_value(invocation, granted(shortcut_list({})));
    } else if (name == "BindShortcuts") {
        GVariantIter* list = nullptr;
        g_variant_get(parameters, "(&o&oa(sa{sv})&s@a{sv})", &handle, &session, &list, nullptr, nullptr);
        Session asked;
        const char* id = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(list, "(&s@a{sv})", &id, &properties)) {
            Bound entry;
            const char* text = nullptr;
            if (g_variant_lookup(properties, "description", "&s", &text))
                entry.description = text;
            if (g_variant_lookup(properties, "preferred_trigger", "&s", &text))
                entry.preferred_trigger = text;
            asked[id] = entry;
            g_variant_unref(properties);
        }
        g_variant_iter_free(list);
        Session bound;
        {
            std::lock_guard lock(m_mutex);
            ++m_binds;
            for (const auto& [id, entry] : asked)
                if (!m_refused.contains(id))
                    bound[id] = entry;
            m_sessions[session] = bound;
        }
        g_dbus_method_invocation_return_value(invocation, granted(shortcut_list(bound)));
    } else if (name == "ListShortcuts") {
        g_variant_get(parameters, "(&o&o)", &handle, &session);
        Session bound;
        {
            std::lock_guard lock(m_mutex);
            bound = m_sessions[session];
        }
        g_dbus_method_invocation_return_value(invocation, granted(shortcut_list(bound)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
}
