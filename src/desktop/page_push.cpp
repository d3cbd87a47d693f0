// The push path to a local page: the queue's items as scripts or as frames of the page's stream,
// and the stream itself (one socket, its far end read by the page's web-process extension).
#include "desktop/page_push.h"

#include "desktop/push_frames.h"
#include "plugins/process.h"
#include "shell/page_protocol.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <limits>
#include <system_error>

namespace desktop {

std::string receive_script(const std::string& message)
{
    return "window.__brambleyardIpc&&window.__brambleyardIpc.receive(" + message + ")";
}

std::string item_script(const PageItem& item)
{
    if (item.channel)
        return receive_script(shell::channel_bytes_message(*item.channel, item.bytes));
    return item.script;
}

std::string script_batch(const std::vector<PageItem>& items)
{
    std::string body;
    for (const auto& item : items)
        body += "try { " + item_script(item) + "\n} catch (e) { console.error(e); }\n";
    // Counted by the page, so a stream that starts later waits for the batches sent before it.
    body += "window.__brambleyardBatches = (window.__brambleyardBatches | 0) + 1;\n";
    return body;
}

std::string stream_frames(const std::vector<PageItem>& items)
{
    std::string frames;
    for (const auto& item : items) {
        if (item.channel && *item.channel <= std::numeric_limits<std::uint32_t>::max())
            push::append_frame(frames, push::Kind::Bytes, static_cast<std::uint32_t>(*item.channel), item.bytes);
        else
            push::append_frame(frames, push::Kind::Script, 0, item_script(item));
    }
    return frames;
}

std::string fence_frame(std::size_t batches_run)
{
    std::string frame;
    push::append_frame(frame, push::Kind::Fence, static_cast<std::uint32_t>(batches_run), {});
    return frame;
}

std::optional<std::filesystem::path> page_extension_directory()
{
    std::vector<std::filesystem::path> candidates;
    if (const auto& executable = plugins::executable_path(); !executable.empty())
        candidates.push_back(executable.parent_path() / "page-extension");
#ifdef BRAMBLEYARD_PAGE_EXTENSION_DIR
    candidates.emplace_back(BRAMBLEYARD_PAGE_EXTENSION_DIR);
#endif
    for (const auto& directory : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(directory / push::EXTENSION_FILE, error))
            return directory;
    }
    return std::nullopt;
}

std::optional<std::string> parse_push_request(const Json& message)
{
    if (!message.is_object() || message.size() != 1 || !message.contains("pushStream"))
        return std::nullopt;
    const auto& id = message["pushStream"];
    if (!id.is_string() || id.get_ref<const std::string&>().empty() || id.get_ref<const std::string&>().size() > 128)
        return std::nullopt;
    return id.get<std::string>();
}

PushStream::PushStream(sys::UnixSocket socket, std::function<void()> on_broken)
    : m_on_broken(std::move(on_broken))
{
    GError* error = nullptr;
    const int fd = socket.release();
    m_socket = g_socket_new_from_fd(fd, &error);
    if (!m_socket) {
        g_clear_error(&error);
        sys::UniqueFd closing(fd);
        fail();
        return;
    }
    g_socket_set_blocking(m_socket, FALSE);
    // The page's end going away shows as a hang-up even while nothing is being written.
    m_source = g_socket_create_source(m_socket, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(m_source, G_SOURCE_FUNC(on_writable), this, nullptr);
    g_source_attach(m_source, nullptr);
}

PushStream::~PushStream()
{
    if (m_source) {
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
    if (m_socket) {
        g_socket_close(m_socket, nullptr);
        g_object_unref(m_socket);
    }
}

void PushStream::send(std::string frames)
{
    if (m_broken)
        return;
    if (m_offset == m_out.size()) {
        m_out = std::move(frames);
        m_offset = 0;
    } else {
        m_out.append(frames);
    }
    write();
}

void PushStream::write()
{
    while (!m_broken && m_offset < m_out.size()) {
        GError* error = nullptr;
        const gssize sent = g_socket_send(m_socket, m_out.data() + m_offset, m_out.size() - m_offset, nullptr, &error);
        if (sent < 0) {
            const bool full = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_clear_error(&error);
            if (!full) {
                fail();
                return;
            }
            break;
        }
        m_offset += static_cast<std::size_t>(sent);
    }
    if (m_broken)
        return;
    if (m_offset == m_out.size()) {
        m_out.clear();
        m_offset = 0;
    } else if (m_offset > m_out.size() / 2) {
        m_out.erase(0, m_offset);
        m_offset = 0;
    }
    // Watch for room while something waits, else only for the hang-up.
    const GIOCondition wanted = static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | (m_out.empty() ? 0 : G_IO_OUT));
    if (m_source) {
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
    m_source = g_socket_create_source(m_socket, wanted, nullptr);
    g_source_set_callback(m_source, G_SOURCE_FUNC(on_writable), this, nullptr);
    g_source_attach(m_source, nullptr);
}

int PushStream::on_writable(GSocket*, int condition, void* data)
{
    auto* stream = static_cast<PushStream*>(data);
    if (condition & (G_IO_HUP | G_IO_ERR))
        stream->fail();
    else
        stream->write();
    // Both replace or destroy the source that is running.
    return G_SOURCE_REMOVE;
}

void PushStream::fail()
{
    if (m_broken)
        return;
    m_broken = true;
    m_out.clear();
    m_offset = 0;
    if (m_source) {
        g_source_destroy(m_source);
        g_source_unref(m_source);
        m_source = nullptr;
    }
    // Later, so the owner never sees the stream break inside its own call.
    if (m_on_broken)
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(m_on_broken)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

struct PendingStream {
    std::unique_ptr<PushStream> stream;
    std::function<void(std::unique_ptr<PushStream>)> done;
};

void on_push_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingStream> pending(static_cast<PendingStream*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    bool accepted = false;
    if (reply) {
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ub)"))) {
            guint32 protocol = 0;
            gboolean taken = FALSE;
            g_variant_get(parameters, "(ub)", &protocol, &taken);
            accepted = protocol == push::PROTOCOL && taken;
        }
        g_object_unref(reply);
    }
    g_clear_error(&error);
    if (!accepted || pending->stream->broken())
        pending->stream.reset();
    pending->done(std::move(pending->stream));
}

} // namespace

void open_push_stream(WebKitWebView* view, const std::string& document_id, std::function<void()> on_broken,
    std::function<void(std::unique_ptr<PushStream>)> done)
{
    auto sockets = sys::socket_pair();
    if (!sockets) {
        done(nullptr);
        return;
    }
    auto [ours, theirs] = std::move(*sockets);
    GUnixFDList* fds = g_unix_fd_list_new();
    // The list keeps its own copy of the descriptor; ours closes when `theirs` goes.
    const bool added = g_unix_fd_list_append(fds, theirs.fd(), nullptr) >= 0;
    if (!added) {
        g_object_unref(fds);
        done(nullptr);
        return;
    }
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        push::MESSAGE_NAME.data(), g_variant_new("(us)", push::PROTOCOL, document_id.c_str()), fds);
    g_object_unref(fds);
    auto* pending = new PendingStream { std::make_unique<PushStream>(std::move(ours), std::move(on_broken)), std::move(done) };
    webkit_web_view_send_message_to_page(view, message, nullptr, on_push_answer, pending);
}

} // namespace desktop
