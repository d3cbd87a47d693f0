// SttManager: the voice state (recording flag, the current recording, level, stop signal,
// capture thread and the settings in use).
#pragma once

#include "stt/audio.h"
#include "stt/config.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace stt {

// The stop channel: the capture thread waits until the sender is dropped.
class StopChannel {
public:
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }
    // True once closed; false when `limit` passed first.
    bool wait_for(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_closed; });
    }

private:
    std::mutex m_mutex; // guards m_closed
    std::condition_variable m_changed;
    bool m_closed = false;
};

// The sending end: dropping it closes the channel.
class StopSender {
public:
    explicit StopSender(std::shared_ptr<StopChannel> channel)
        : m_channel(std::move(channel))
    {
    }
    ~StopSender()
    {
        if (m_channel)
            m_channel->close();
    }
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&&) noexcept = default;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;

private:
    std::shared_ptr<StopChannel> m_channel;
};

struct SttManager {
    SttManager()
        : data(std::make_shared<RecordingData>())
        , level(std::make_shared<Level>())
    {
    }
    // The capture thread ends once its sender is gone; the jthread then joins it.
    ~SttManager() { stop_tx.reset(); }
    SttManager(const SttManager&) = delete;
    SttManager& operator=(const SttManager&) = delete;

    std::mutex mutex; // guards every field below
    bool recording = false;
    std::shared_ptr<RecordingData> data;
    std::shared_ptr<Level> level;
    std::optional<StopSender> stop_tx;
    std::optional<std::jthread> capture_thread;
    SttConfig config;
};

} // namespace stt
