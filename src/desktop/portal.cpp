// Portal requests: the Response signal is subscribed on the request's path before the call, so
// an answer can never come before we listen. Callbacks run on the thread-default main context
// of the thread that made the request.
#include "desktop/portal.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace portal {

namespace {

std::string error_text(GError* error)
{
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// "/org/freedesktop/portal/desktop/request/SENDER/TOKEN", SENDER being our unique name without
// its ':' and with '_' for every '.'.
std::string request_path(GDBusConnection* bus, const std::string& token)
{
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (sender.starts_with(':'))
        sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(OBJECT_PATH) + "/request/" + sender + "/" + token;
}

// One request under way; the subscription and the call each hold it.
struct Pending {
    explicit Pending(GDBusConnection* connection, ResponseHandler handler)
        : bus(G_DBUS_CONNECTION(g_object_ref(connection)))
        , done(std::move(handler))
    {
    }
    ~Pending()
    {
        stop_listening();
        g_object_unref(bus);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    void stop_listening()
    {
        if (subscription)
            g_dbus_connection_signal_unsubscribe(bus, std::exchange(subscription, 0));
    }
    // The first answer counts; later ones (a failed call after its Response) are dropped.
    void finish(Result<Response> answer)
    {
        stop_listening();
        if (auto handler = std::exchange(done, nullptr))
            handler(std::move(answer));
    }

    GDBusConnection* bus;
    guint subscription = 0;
    ResponseHandler done;
};
using PendingPtr = std::shared_ptr<Pending>;

void release_pending(gpointer data)
{
    delete static_cast<PendingPtr*>(data);
}

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data)
{
    const PendingPtr pending = *static_cast<PendingPtr*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        pending->finish(fail(std::string("the portal answered with ") + g_variant_get_type_string(parameters)));
        return;
    }
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    pending->finish(Response { code, VariantPtr(results) });
}

void on_called(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingPtr> pending(static_cast<PendingPtr*>(data));
    GError* error = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
        g_variant_unref(reply);
    else
        (*pending)->finish(fail(error_text(error)));
}

} // namespace

Result<GDBusConnection*> session_bus()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return fail("no session bus: " + error_text(error));
    return bus;
}

std::string next_token()
{
    static std::atomic<unsigned> counter { 0 };
    return "brambleyard" + std::to_string(++counter);
}

Cancel request(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
    const std::string& token, ResponseHandler done)
{
    auto pending = std::make_shared<Pending>(bus, std::move(done));
    pending->subscription = g_dbus_connection_signal_subscribe(bus, BUS_NAME, "org.freedesktop.portal.Request", "Response",
        request_path(bus, token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, new PendingPtr(pending), release_pending);
    g_dbus_connection_call(bus, BUS_NAME, OBJECT_PATH, interface, method, parameters, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_called, new PendingPtr(pending));
    return [weak = std::weak_ptr<Pending>(pending)] {
        if (const auto alive = weak.lock()) {
            alive->done = nullptr;
            alive->stop_listening();
        }
    };
}

void offers(GDBusConnection* bus, const char* interface, std::function<void(bool)> done)
{
    g_dbus_connection_call(
        bus, BUS_NAME, OBJECT_PATH, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> handler(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply)
                g_variant_unref(reply);
            else
                g_error_free(error);
            (*handler)(reply != nullptr);
        },
        new std::function<void(bool)>(std::move(done)));
}

Result<std::filesystem::path> take_screenshot(std::chrono::milliseconds deadline)
{
    // A context of this thread's own: the answer is awaited here, whatever the GUI thread does.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto path = [&]() -> Result<std::filesystem::path> {
        TRY(bus, session_bus());
        std::optional<Result<Response>> answer;
        bool expired = false;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        const std::string token = next_token();
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        const Cancel cancel = request(bus, "org.freedesktop.portal.Screenshot", "Screenshot",
            g_variant_new("(sa{sv})", "", &options), token, [&answer](Result<Response> response) { answer = std::move(response); });
        GSource* timer = g_timeout_source_new(static_cast<guint>(deadline.count()));
        g_source_set_callback(
            timer,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer, context);
        while (!answer && !expired)
            g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        g_object_unref(bus);
        // A late answer finds nobody waiting.
        cancel();
        if (!answer)
            return fail("the desktop's screenshot portal did not answer within " + std::to_string(deadline.count() / 1000) + " s");
        if (!*answer)
            return fail("the desktop's screenshot portal failed: " + answer->error());
        if ((*answer)->code == 1)
            return fail("the desktop's screenshot was cancelled");
        if ((*answer)->code != 0)
            return fail("the desktop refused the screenshot");
        const char* uri = nullptr;
        if (!g_variant_lookup((*answer)->results.get(), "uri", "&s", &uri))
            return fail("the desktop's screenshot portal named no file");
        GError* error = nullptr;
        char* file = g_filename_from_uri(uri, nullptr, &error);
        if (!file)
            return fail("the desktop's screenshot is not a local file: " + error_text(error));
        std::filesystem::path out(file);
        g_free(file);
        return out;
    }();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return path;
}

} // namespace portal
