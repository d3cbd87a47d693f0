// The sessions' message queues: one sender in PtyManager, one receiver on the session thread.
#include "terminal/pty_manager.h"

namespace terminal {

struct PtyQueueCore {
    std::mutex mutex; // guards messages, sender_alive and receiver_alive
    std::condition_variable changed;
    std::deque<PtyMsg> messages;
    bool sender_alive = true;
    bool receiver_alive = true;
};

PtySender::PtySender(std::shared_ptr<PtyQueueCore> core)
    : m_core(std::move(core))
{
}

PtySender::~PtySender()
{
    close();
}

PtySender& PtySender::operator=(PtySender&& other) noexcept
{
    if (this != &other) {
        close();
        m_core = std::move(other.m_core);
    }
    return *this;
}

void PtySender::close()
{
    if (!m_core)
        return;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->sender_alive = false;
    }
    m_core->changed.notify_all();
    m_core.reset();
}

Result<void> PtySender::send(PtyMsg message)
{
    if (!m_core)
        return fail("sending on a closed channel");
    {
        std::lock_guard lock(m_core->mutex);
        if (!m_core->receiver_alive)
            return fail("sending on a closed channel");
        m_core->messages.push_back(std::move(message));
    }
    m_core->changed.notify_one();
    return {};
}

PtyReceiver::PtyReceiver(std::shared_ptr<PtyQueueCore> core)
    : m_core(std::move(core))
{
}

PtyReceiver::~PtyReceiver()
{
    if (!m_core)
        return;
    std::deque<PtyMsg> dropped;
    std::lock_guard lock(m_core->mutex);
    m_core->receiver_alive = false;
    dropped.swap(m_core->messages);
}

std::optional<PtyMsg> PtyReceiver::receive()
{
    std::unique_lock lock(m_core->mutex);
    m_core->changed.wait(lock, [this] { return !m_core->messages.empty() || !m_core->sender_alive; });
    if (m_core->messages.empty())
        return std::nullopt;
    PtyMsg message = std::move(m_core->messages.front());
    m_core->messages.pop_front();
    return message;
}

void note_written(PendingLine& line, std::string_view data)
{
    ++line.writes;
    const std::size_t end = data.find_last_of("\r\n");
    if (end != std::string_view::npos) {
        line.text.assign(data.substr(end + 1));
        line.dropped = 0;
    } else {
        line.text.append(data);
    }
    if (line.text.size() <= PendingLine::KEPT_BYTES)
        return;
    // Cut at the start of a character, so what is kept stays valid UTF-8.
    std::size_t cut = line.text.size() - PendingLine::KEPT_BYTES;
    while (cut < line.text.size() && (static_cast<unsigned char>(line.text[cut]) & 0xC0) == 0x80)
        ++cut;
    line.text.erase(0, cut);
    line.dropped += cut;
}

std::pair<PtySender, PtyReceiver> make_pty_queue()
{
    auto core = std::make_shared<PtyQueueCore>();
    return { PtySender(core), PtyReceiver(core) };
}

} // namespace terminal
