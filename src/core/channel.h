// A per-call channel created by the page; messages arrive in the order they were sent.
#pragma once

#include "core/json.h"

#include <memory>
#include <string_view>

class Channel {
public:
    virtual ~Channel() = default;
    // One raw-bytes message. Returns false once the receiving side is gone.
    virtual bool send_bytes(std::string_view bytes) = 0;
    virtual bool send_json(const Json& value) = 0;
};
using ChannelPtr = std::shared_ptr<Channel>;
