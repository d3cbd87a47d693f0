// The counting and waiting of a channel's flow control.
#include "shell/send_window.h"

#include <algorithm>
#include <vector>

namespace shell {

SendWindow::SendWindow(std::size_t limit)
    : m_limit(limit)
{
}

void SendWindow::sent(std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_in_flight += bytes;
    m_most = std::max(m_most, m_in_flight);
}

void SendWindow::acknowledged(std::size_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // A confused page cannot make the count wrap round.
        m_in_flight -= std::min(bytes, m_in_flight);
    }
    m_room.notify_all();
}

void SendWindow::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_room.notify_all();
}

bool SendWindow::wait_for_room(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_room.wait_for(lock, timeout, [this] { return m_closed || m_in_flight < m_limit; });
}

bool SendWindow::closed()
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::size_t SendWindow::in_flight()
{
    std::lock_guard lock(m_mutex);
    return m_in_flight;
}

std::size_t SendWindow::most_in_flight()
{
    std::lock_guard lock(m_mutex);
    return m_most;
}

std::shared_ptr<SendWindow> ChannelWindows::open(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_windows, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = m_windows[id];
    if (auto window = slot.lock())
        return window;
    auto window = std::make_shared<SendWindow>(CHANNEL_WINDOW_BYTES);
    slot = window;
    return window;
}

void ChannelWindows::acknowledge(std::uint64_t id, std::size_t bytes)
{
    std::shared_ptr<SendWindow> window;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_windows.find(id); it != m_windows.end())
            window = it->second.lock();
    }
    if (window)
        window->acknowledged(bytes);
}

void ChannelWindows::close_all()
{
    std::vector<std::shared_ptr<SendWindow>> windows;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, weak] : m_windows)
            if (auto window = weak.lock())
                windows.push_back(std::move(window));
        m_windows.clear();
    }
    for (const auto& window : windows)
        window->close();
}

} // namespace shell
