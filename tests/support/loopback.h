// A plain HTTP client for the local MCP listener, over a loopback socket.
#pragma once

#include <cstdint>
#include <string>

// A TCP socket connected to 127.0.0.1:port whose reads give up after 10 s, or -1.
int connect_loopback(std::uint16_t port);

struct HttpAnswer {
    std::string status_line; // "connect failed" when no connection could be made
    bool closed = false;     // the server closed the connection after answering
};

// POSTs "{}" to /mcp, with the Authorization header when it is not empty. Reads until the server
// closes; with `keep_alive` the request does not ask for that, and an answer other than a
// refusal is read only as far as its status line.
HttpAnswer post_mcp(std::uint16_t port, const std::string& authorization, bool keep_alive);
