// Loopback Host and Origin checks: a whole-text comparison, so no userinfo, path, trailing dot or
// other port gets through.
#include "http/loopback.h"

#include "core/text.h"

#include <string>

namespace http {

bool host_allowed(std::string_view host, std::uint16_t port, LoopbackNames names)
{
    const std::string suffix = ":" + std::to_string(port);
    if (!host.ends_with(suffix))
        return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    if (names == LoopbackNames::Ipv4)
        return name == "127.0.0.1" || name == "localhost";
    return name == "127.0.0.1" || text::equals_ignoring_case(name, "localhost") || name == "[::1]";
}

bool origin_allowed(std::string_view origin, std::uint16_t port, LoopbackNames names)
{
    constexpr std::string_view SCHEME = "http://";
    return origin.starts_with(SCHEME) && host_allowed(origin.substr(SCHEME.size()), port, names);
}

} // namespace http
