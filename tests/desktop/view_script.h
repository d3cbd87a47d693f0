// For the window tests: running the GTK loop until something holds, and running scripts in a view.
#pragma once

#include "core/json.h"
#include "sys/process.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Runs the GTK loop until `done` or the deadline.
inline bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
    return true;
}

inline void settle(std::chrono::milliseconds time)
{
    pump([] { return false; }, time);
}

// Replies are compared without regard to key order.
using Unordered = nlohmann::json;

// What the async function body returns in the view, as JSON; {"scriptError": text} when it throws,
// null when no answer came within `limit`.
inline Unordered evaluate(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    struct Answer {
        bool done = false;
        Unordered value;
    };
    // Shared with the callback: an answer that comes after the limit must not write into this
    // frame, which is gone by then.
    auto answer = std::make_shared<Answer>();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
            Answer* answer = held->get();
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                answer->value = Unordered { { "scriptError", error->message } };
                g_error_free(error);
            } else {
                gchar* json = jsc_value_to_json(value, 0);
                answer->value = json ? Unordered::parse(json, nullptr, false) : Unordered();
                g_free(json);
                g_object_unref(value);
            }
            answer->done = true;
        },
        new std::shared_ptr<Answer>(answer));
    pump([&] { return answer->done; }, limit);
    return answer->value;
}

// The reply to `message` (a JSON text) posted by the view's page to the app's handler.
inline Unordered post_message(WebKitWebView* view, const std::string& message, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return evaluate(view, "return JSON.parse(await window.webkit.messageHandlers.brambleyard.postMessage("
            + Json(message).dump() + "))", limit);
}

// The reply {ok, value | error} to one call posted by the view's page.
inline Unordered call_from_page(WebKitWebView* view, const std::string& command, const Json& arguments = Json::object(),
    std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return post_message(view, Json { { "command", command }, { "args", arguments } }.dump(), limit);
}

// From now on the page keeps the messages of channel `id` aside, in window.__channelMessages,
// instead of delivering them; the argument that hands the channel to the shell is returned.
inline Json keep_channel_messages(WebKitWebView* view, int id)
{
    // The page's message handling must be up first.
    pump([&] { return evaluate(view, "return !!window.__brambleyardIpc") == true; });
    evaluate(view, R"(
        window.__channelMessages = [];
        const ipc = window.__brambleyardIpc;
        const receive = ipc.receive.bind(ipc);
        ipc.receive = (message) => message.type === 'channel' && message.id === )"
            + std::to_string(id) + R"( ? window.__channelMessages.push(message.json) : receive(message);
        return true;)");
    return Json { { "__brambleyardChannel", id } };
}

// The screen (or the `crop` geometry of it, e.g. "1x1+10+20") as RGB bytes, taken with
// ImageMagick's import; with a `png`, also kept there to look at.
inline Result<std::string> screen_rgb(const std::string& crop = {}, const std::filesystem::path& png = {})
{
    sys::SpawnOptions options;
    options.environment = sys::environment_with({});
    if (!png.empty()) {
        options.argv = { "import", "-window", "root", png.string() };
        (void)sys::run_captured(options, std::chrono::seconds(30));
    }
    options.argv = { "import", "-window", "root" };
    if (!crop.empty())
        options.argv.insert(options.argv.end(), { "-crop", crop });
    options.argv.insert(options.argv.end(), { "-depth", "8", "rgb:-" });
    auto raw = sys::run_captured(options, std::chrono::seconds(30));
    if (!raw)
        return fail(raw.error());
    if (!raw->status.success())
        return fail("import failed: " + raw->err);
    return raw->out;
}
