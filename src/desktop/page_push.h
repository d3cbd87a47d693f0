// What the window shell pushes to a local page (events, channel messages, scripts), in the order
// it was queued. Once the page's web-process extension has taken a push stream (a socket it
// reads in the page's process), everything goes over it and channel bytes travel as they are;
// until then, or without the extension, as scripts run in the view with bytes in base64.
// GUI thread only, except where said.
#pragma once

#include "core/json.h"
#include "sys/unix_socket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GSocket GSocket;
typedef struct _GSource GSource;

namespace desktop {

// One thing bound for the page: a script, or bytes of a channel.
struct PageItem {
    std::string script;
    std::optional<std::uint64_t> channel;
    std::string bytes;
};

// The script that hands the page one pushed message (JSON text).
std::string receive_script(const std::string& message);

// The item as a script for a view without a stream.
std::string item_script(const PageItem& item);

// The socket's writing end. What the socket does not take at once waits here and goes out as
// the page reads; `on_broken` runs (once, later) when the page's end has gone.
class PushStream {
public:
    PushStream(sys::UnixSocket socket, std::function<void()> on_broken);
    ~PushStream();
    PushStream(const PushStream&) = delete;
    PushStream& operator=(const PushStream&) = delete;

    void send(std::string frames);
    bool broken() const { return m_broken; }
    // Bytes handed to `send` that the socket has not taken yet.
    std::size_t waiting() const { return m_out.size() - m_offset; }

private:
    void write();
    void fail();
    static int on_writable(GSocket*, int, void* data);

    GSocket* m_socket = nullptr;
    GSource* m_source = nullptr;
    std::string m_out;
    std::size_t m_offset = 0;
    bool m_broken = false;
    std::function<void()> m_on_broken;
};

// The push state of one page load of a view; a new page starts afresh.
struct PagePush {
    std::unique_ptr<PushStream> stream;
    // Script batches sent before the stream; the page must have run them before its frames.
    std::size_t batches_run = 0;
    // Set once the stream is up: channel senders (any thread) then queue raw bytes.
    std::shared_ptr<std::atomic<bool>> binary = std::make_shared<std::atomic<bool>>(false);
};

// The items as one script body for the view (each in its own try, then the batch count).
std::string script_batch(const std::vector<PageItem>& items);
// The items as stream frames.
std::string stream_frames(const std::vector<PageItem>& items);

// The folder holding the page extension, beside the executable or where it was installed; none
// when the file is not there (the page then keeps to scripts).
std::optional<std::filesystem::path> page_extension_directory();

// {"pushStream": id} from the page: the id its current document proves itself with.
std::optional<std::string> parse_push_request(const Json& message);

// The fence a new stream starts with: its frames wait until the page has run `batches_run`.
std::string fence_frame(std::size_t batches_run);

// Offers the page of `view` a new stream (the document with `document_id`); `done` gets the
// stream, or null when the page has no extension or refused it. `done` is called on the GUI
// thread, possibly after the view has moved on to another page.
void open_push_stream(WebKitWebView* view, const std::string& document_id, std::function<void()> on_broken,
    std::function<void(std::unique_ptr<PushStream>)> done);

} // namespace desktop
