// Host and Origin checks of our loopback servers. A page elsewhere that points its own DNS name
// at 127.0.0.1 (DNS rebinding) still sends that name, and is refused.
#pragma once

#include <cstdint>
#include <string_view>

namespace http {

// The spellings of the loopback a server answers to, always with its own port.
enum class LoopbackNames {
    Ipv4,            // "127.0.0.1" and "localhost", exactly so
    AnyCaseWithIpv6, // "127.0.0.1", "localhost" in any case, and "[::1]"
};

// A Host header naming this listener: <name>:<port>.
bool host_allowed(std::string_view host, std::uint16_t port, LoopbackNames names);
// An Origin of a page from this listener: http://<name>:<port>.
bool origin_allowed(std::string_view origin, std::uint16_t port, LoopbackNames names);

} // namespace http
