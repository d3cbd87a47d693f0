// A per-call channel created by the page; messages arrive in the order they were sent.
#pragma once

#include "core/json.h"

#include <chrono>
#include <memory>
#include <string_view>

class Channel {
public:
    virtual ~Channel() = default;
    // One raw-bytes message. Returns false once the receiving side is gone.
    virtual bool send_bytes(std::string_view bytes) = 0;
    virtual bool send_json(const Json& value) = 0;
    // Waits while the receiver is behind on the bytes sent; false when `timeout` passed first.
    // A channel without flow control always has room.
    virtual bool wait_for_room(std::chrono::milliseconds) { return true; }
};
using ChannelPtr = std::shared_ptr<Channel>;
