// Flow control for a channel's bytes: what was sent and not yet taken by the page is counted, and
// the sender waits for room, so a page that falls behind holds up the producer instead of a
// queue growing without bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace shell {

class SendWindow {
public:
    explicit SendWindow(std::size_t limit);

    void sent(std::size_t bytes);
    void acknowledged(std::size_t bytes);
    // The receiver is gone: every wait ends at once from now on.
    void close();

    // True once fewer than `limit` bytes are in flight (or the window is closed); false when
    // `timeout` passed first.
    bool wait_for_room(std::chrono::milliseconds timeout);
    // True once the receiver has gone.
    bool closed();
    std::size_t in_flight();
    std::size_t limit() const { return m_limit; }
    // The most that was ever in flight at once.
    std::size_t most_in_flight();

private:
    const std::size_t m_limit;
    std::mutex m_mutex; // guards m_in_flight, m_most and m_closed
    std::condition_variable m_room;
    std::size_t m_in_flight = 0;
    std::size_t m_most = 0;
    bool m_closed = false;
};

// The windows of one page's channels by channel id, so its acknowledgements find them.
class ChannelWindows {
public:
    // The window of channel `id`, made on first use; every opener of one id shares it.
    std::shared_ptr<SendWindow> open(std::uint64_t id);
    void acknowledge(std::uint64_t id, std::size_t bytes);
    // The page is gone: its channels' senders stop waiting.
    void close_all();

private:
    std::mutex m_mutex; // guards m_windows
    std::unordered_map<std::uint64_t, std::weak_ptr<SendWindow>> m_windows;
};

// Bytes a page may hold unacknowledged per channel: enough for the widget to parse while an
// acknowledgement travels back and the reader gathers its next batch (tens of milliseconds, at
// some 30 MiB/s). With 1 MiB the widget waited for data a fifth of a long output.
inline constexpr std::size_t CHANNEL_WINDOW_BYTES = 4 * 1024 * 1024;

} // namespace shell
