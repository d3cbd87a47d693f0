// PtyManager: the terminal sessions by pane id, each reached through its message queue.
#pragma once

#include "core/result.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace terminal {

struct PtyWrite {
    std::string bytes;
};
struct PtyResize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
};
struct PtyKill {
};
using PtyMsg = std::variant<PtyWrite, PtyResize, PtyKill>;

struct PtyQueueCore;

// The one sending end of a session's queue; dropping it closes the queue once it is drained.
class PtySender {
public:
    explicit PtySender(std::shared_ptr<PtyQueueCore> core);
    ~PtySender();
    PtySender(PtySender&&) noexcept = default;
    PtySender& operator=(PtySender&& other) noexcept;
    PtySender(const PtySender&) = delete;
    PtySender& operator=(const PtySender&) = delete;

    // Never blocks. Fails with "sending on a closed channel" once the receiver is gone.
    Result<void> send(PtyMsg message);

private:
    void close();
    std::shared_ptr<PtyQueueCore> m_core;
};

// The one receiving end, kept by the session thread; dropping it refuses later sends.
class PtyReceiver {
public:
    explicit PtyReceiver(std::shared_ptr<PtyQueueCore> core);
    ~PtyReceiver();
    PtyReceiver(PtyReceiver&&) noexcept = default;
    PtyReceiver& operator=(PtyReceiver&&) = delete;
    PtyReceiver(const PtyReceiver&) = delete;
    PtyReceiver& operator=(const PtyReceiver&) = delete;

    // Waits for the next message; nullopt once the sender is gone and nothing is left.
    std::optional<PtyMsg> receive();

private:
    std::shared_ptr<PtyQueueCore> m_core;
};

// An unbounded queue with one sender and one receiver.
std::pair<PtySender, PtyReceiver> make_pty_queue();

// The session's terminal as other threads may look at it: its controlling end while the session
// has it open, else -1. The mutex only serialises that one descriptor.
struct PtyTerminal {
    std::mutex mutex; // guards controller
    int controller = -1;
};

// What was written to a terminal since its last carriage return or line feed, by anyone: the line
// its program has not been handed yet, as far as this end can tell.
struct PendingLine {
    static constexpr std::size_t KEPT_BYTES = 512;
    std::string text;          // the line's last KEPT_BYTES at most, cut at a character
    std::uint64_t dropped = 0; // bytes cut from its front
    std::uint64_t writes = 0;  // writes the session has taken: any of them may change the line
};

// Takes `data` written to the terminal into its pending line.
void note_written(PendingLine& line, std::string_view data);

// A session started before its pane asked for it (see start_held_pty).
struct HeldSession;

struct PtyEntry {
    PtySender sender;
    PendingLine line = {};
    std::shared_ptr<PtyTerminal> terminal = std::make_shared<PtyTerminal>();
    // Set until the pane's create_pty takes the session over.
    std::shared_ptr<HeldSession> held = {};
};

struct PtyManager {
    std::mutex mutex; // guards sessions and their pending lines
    std::unordered_map<std::string, PtyEntry> sessions;
};

} // namespace terminal
