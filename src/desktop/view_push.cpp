// A local view's push stream: offered when its page asks, used from then on for everything the
// view is sent, and dropped (with the page's channels) when the page's end goes away.
#include "desktop/desktop_app.h"

namespace desktop {

void DesktopApp::start_push(View& view, const std::string& document_id)
{
    // One stream per page load; asking again changes nothing.
    if (view.push.stream)
        return;
    View* target = &view;
    const std::uint64_t generation = view.generation;
    // Views are never freed (GTK callbacks hold their addresses), so `target` stays valid; the
    // generation tells whether it still shows the page that asked.
    auto on_broken = [target, generation] {
        if (target->generation != generation || !target->push.stream || !target->push.stream->broken())
            return;
        // The page's process or document is gone: its channels end as on a new page, and their
        // senders must not wait for it.
        ++target->generation;
        target->pending.clear();
        target->push = {};
        target->channel_windows->close_all();
        target->channel_windows = std::make_shared<shell::ChannelWindows>();
    };
    open_push_stream(view.web_view, document_id, std::move(on_broken),
        [this, target, generation](std::unique_ptr<PushStream> stream) {
            if (!stream || target->generation != generation || target->push.stream)
                return;
            // Scripts already sent run first; what is queued now goes over the stream.
            stream->send(fence_frame(target->push.batches_run));
            target->push.stream = std::move(stream);
            target->push.binary->store(true);
            flush_scripts();
        });
}

} // namespace desktop
