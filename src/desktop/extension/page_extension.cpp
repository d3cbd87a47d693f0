// The web-process side of a page's push stream. The window shell hands our page a socket; a
// thread of ours reads it as fast as the shell writes, and the page's main thread runs each frame
// in the page: scripts as the page's own, channel bytes as a Uint8Array to
// window.__brambleyardIpc.receiveBytes, with no base64, JSON or extra message hop on the way.
#include "desktop/push_frames.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

using namespace desktop::push;

constexpr const char* READER_KEY = "brambleyard-push-reader";
// The script context of the page's current document, kept from when its window was made.
constexpr const char* CONTEXT_KEY = "brambleyard-push-context";
constexpr std::string_view LOCAL_PREFIX = "bramble-ui://";
constexpr std::size_t READ_BYTES = 256 * 1024;
// The reading thread waits while this much is read and not yet taken by the page, so the shell's
// own queue holds the rest.
constexpr std::size_t INBOX_LIMIT = 16u << 20;
// A fence that does not clear in this time is given up on, so nothing waits for ever.
constexpr gint64 FENCE_LIMIT_US = 5'000'000;

struct Reader;

// What the reading thread hands the page's main thread. Shared, so a hand-over still queued on
// the main loop after its reader was dropped finds nothing to do.
struct Inbox {
    std::mutex mutex;
    std::condition_variable room;
    // Read and not yet taken, whether the stream has ended, whether a hand-over is queued and
    // whether the reader is going away; all guarded by `mutex`.
    std::string bytes;
    bool ended = false;
    bool queued = false;
    bool stopping = false;
    // Main thread only: null once the reader is gone.
    Reader* reader = nullptr;
};

struct Reader {
    WebKitWebPage* page = nullptr;
    int fd = -1;
    std::shared_ptr<Inbox> inbox;
    std::thread thread;
    GSource* retry = nullptr;
    FrameReader frames;
    // A fence not yet cleared: the batches the page must have run, and since when it waits.
    std::optional<std::uint32_t> fence;
    gint64 fence_since = 0;
};

void free_reader(gpointer data)
{
    auto* reader = static_cast<Reader*>(data);
    if (reader->retry) {
        g_source_destroy(reader->retry);
        g_source_unref(reader->retry);
    }
    {
        std::lock_guard lock(reader->inbox->mutex);
        reader->inbox->stopping = true;
        reader->inbox->reader = nullptr;
    }
    reader->inbox->room.notify_all();
    // Wakes a read in progress; the thread then sees `stopping`.
    ::shutdown(reader->fd, SHUT_RDWR);
    reader->thread.join();
    ::close(reader->fd);
    delete reader;
}

void drop_reader(WebKitWebPage* page)
{
    g_object_set_data(G_OBJECT(page), READER_KEY, nullptr);
}

// A new reference, or null before the page's document has a window.
JSCContext* page_context(WebKitWebPage* page)
{
    auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), CONTEXT_KEY));
    return context ? JSC_CONTEXT(g_object_ref(context)) : nullptr;
}

bool is_local_page(WebKitWebPage* page)
{
    const char* uri = webkit_web_page_get_uri(page);
    return uri && g_ascii_strncasecmp(uri, LOCAL_PREFIX.data(), LOCAL_PREFIX.size()) == 0;
}

void run_script(JSCContext* context, std::string_view script)
{
    std::string body = "try { ";
    body.append(script);
    body += "\n} catch (e) { console.error(e); }";
    if (JSCValue* result = jsc_context_evaluate(context, body.data(), static_cast<gssize>(body.size())))
        g_object_unref(result);
    jsc_context_clear_exception(context);
}

void deliver_bytes(JSCContext* context, std::uint32_t channel, std::string_view bytes)
{
    JSCValue* ipc = jsc_context_get_value(context, "__brambleyardIpc");
    if (jsc_value_is_object(ipc)) {
        // The page's own array for these bytes (a reused buffer for large ones), else a new one.
        JSCValue* array = jsc_value_object_invoke_method(ipc, "bytesFor", G_TYPE_UINT, static_cast<guint>(bytes.size()), G_TYPE_NONE);
        jsc_context_clear_exception(context);
        gsize length = 0;
        void* data = array && jsc_value_is_typed_array(array) && jsc_value_typed_array_get_type(array) == JSC_TYPED_ARRAY_UINT8
            ? jsc_value_typed_array_get_data(array, &length)
            : nullptr;
        if (!data || length != bytes.size()) {
            if (array)
                g_object_unref(array);
            array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes.size());
            data = jsc_value_typed_array_get_data(array, &length);
        }
        if (data && length == bytes.size())
            std::memcpy(data, bytes.data(), bytes.size());
        if (JSCValue* result = jsc_value_object_invoke_method(
                ipc, "receiveBytes", G_TYPE_UINT, channel, JSC_TYPE_VALUE, array, G_TYPE_NONE))
            g_object_unref(result);
        g_object_unref(array);
    }
    g_object_unref(ipc);
    jsc_context_clear_exception(context);
}

// True once the page has run `batches` of the scripts sent to it before the stream.
bool fence_cleared(JSCContext* context, std::uint32_t batches)
{
    JSCValue* value = jsc_context_evaluate(context, "window.__brambleyardBatches | 0", -1);
    const bool cleared = value && jsc_value_to_int32(value) >= static_cast<gint32>(batches);
    if (value)
        g_object_unref(value);
    return cleared;
}

gboolean retry_frames(gpointer data);

// Runs the whole frames read so far, unless a fence holds them.
void run_frames(Reader* reader)
{
    JSCContext* context = page_context(reader->page);
    if (!context)
        return;
    if (reader->fence) {
        if (!fence_cleared(context, *reader->fence) && g_get_monotonic_time() - reader->fence_since < FENCE_LIMIT_US) {
            if (!reader->retry) {
                reader->retry = g_timeout_source_new(2);
                g_source_set_callback(reader->retry, retry_frames, reader, nullptr);
                g_source_attach(reader->retry, nullptr);
            }
            g_object_unref(context);
            return;
        }
        reader->fence.reset();
    }
    while (const auto frame = reader->frames.next()) {
        if (frame->kind == Kind::Script) {
            run_script(context, frame->payload);
        } else if (frame->kind == Kind::Bytes) {
            deliver_bytes(context, frame->value, frame->payload);
        } else if (!fence_cleared(context, frame->value)) {
            reader->fence = frame->value;
            reader->fence_since = g_get_monotonic_time();
            g_object_unref(context);
            run_frames(reader);
            return;
        }
    }
    g_object_unref(context);
}

gboolean retry_frames(gpointer data)
{
    auto* reader = static_cast<Reader*>(data);
    g_source_unref(reader->retry);
    reader->retry = nullptr;
    run_frames(reader);
    return G_SOURCE_REMOVE;
}

// On the main thread: everything the reading thread has read so far goes to the page at once, so
// the widget never waits on one socket's worth per turn of the loop.
gboolean take_inbox(gpointer data)
{
    const auto& inbox = *static_cast<std::shared_ptr<Inbox>*>(data);
    Reader* reader = inbox->reader;
    if (!reader)
        return G_SOURCE_REMOVE;
    std::string bytes;
    bool ended = false;
    {
        std::lock_guard lock(inbox->mutex);
        bytes.swap(inbox->bytes);
        ended = inbox->ended;
        inbox->queued = false;
    }
    inbox->room.notify_all();
    reader->frames.feed(bytes);
    run_frames(reader);
    // Frees the reader: nothing of it may be touched after this.
    if (ended || reader->frames.broken())
        drop_reader(reader->page);
    return G_SOURCE_REMOVE;
}

// The reading thread: blocks on the socket, never on the page, and queues one hand-over to the
// main loop for whatever has come while the last one waited.
void read_stream(int fd, std::shared_ptr<Inbox> inbox)
{
    pthread_setname_np(pthread_self(), "bramble-push");
    std::string chunk(READ_BYTES, '\0');
    for (;;) {
        {
            std::unique_lock lock(inbox->mutex);
            inbox->room.wait(lock, [&] { return inbox->stopping || inbox->bytes.size() < INBOX_LIMIT; });
            if (inbox->stopping)
                return;
        }
        const ssize_t read = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (read < 0 && errno == EINTR)
            continue;
        bool hand_over = false;
        {
            std::lock_guard lock(inbox->mutex);
            if (read > 0)
                inbox->bytes.append(chunk.data(), static_cast<std::size_t>(read));
            else
                inbox->ended = true;
            hand_over = !std::exchange(inbox->queued, true);
        }
        if (hand_over)
            g_idle_add_full(G_PRIORITY_DEFAULT, take_inbox, new std::shared_ptr<Inbox>(inbox),
                [](gpointer data) { delete static_cast<std::shared_ptr<Inbox>*>(data); });
        if (read <= 0)
            return;
    }
}

// The page's id for this document, which the shell passes back with the stream.
std::string page_push_id(WebKitWebPage* page)
{
    JSCContext* context = page_context(page);
    if (!context)
        return {};
    JSCValue* value = jsc_context_evaluate(context,
        "(window.__brambleyardIpc && typeof window.__brambleyardIpc.pushId === 'string') ? window.__brambleyardIpc.pushId : ''",
        -1);
    std::string id;
    if (value && jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        id = text ? text : "";
        g_free(text);
    }
    if (value)
        g_object_unref(value);
    jsc_context_clear_exception(context);
    g_object_unref(context);
    return id;
}

void answer(WebKitUserMessage* message, bool accepted)
{
    webkit_user_message_send_reply(message,
        webkit_user_message_new(MESSAGE_NAME.data(), g_variant_new("(ub)", PROTOCOL, accepted)));
}

// The shell's stream for this page: taken only by our own page's current document, which
// proves it with the id it sent when it asked.
gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (std::string_view(webkit_user_message_get_name(message)) != MESSAGE_NAME)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")) || !fds
        || g_unix_fd_list_get_length(fds) != 1) {
        answer(message, false);
        return TRUE;
    }
    guint32 protocol = 0;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(u&s)", &protocol, &id);
    if (protocol != PROTOCOL || !is_local_page(page) || !*id || page_push_id(page) != id) {
        answer(message, false);
        return TRUE;
    }
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) {
        answer(message, false);
        return TRUE;
    }
    // The thread blocks in its reads.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto* reader = new Reader;
    reader->page = page;
    reader->fd = fd;
    reader->inbox = std::make_shared<Inbox>();
    reader->inbox->reader = reader;
    try {
        reader->thread = std::thread(read_stream, fd, reader->inbox);
    } catch (const std::system_error&) {
        ::close(fd);
        delete reader;
        answer(message, false);
        return TRUE;
    }
    // Replaces (and closes) the stream of an earlier request.
    g_object_set_data_full(G_OBJECT(page), READER_KEY, reader, free_reader);
    answer(message, true);
    return TRUE;
}

// A new document in the main frame: what the old one's stream still holds is not for it.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    drop_reader(page);
    g_object_set_data_full(G_OBJECT(page), CONTEXT_KEY, webkit_frame_get_js_context_for_script_world(frame, world),
        g_object_unref);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
