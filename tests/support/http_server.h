// A loopback HTTP server for tests: answers paths from a table of routes (anything else is a 404)
// and records every request it got.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HttpRoute {
    std::string body;
    unsigned status = 200;
    // Extra "Name", "value" fields of the answer (a Location for a redirect).
    std::vector<std::pair<std::string, std::string>> headers;
    enum class Framing { Length, Chunked } framing = Framing::Length;
    // Sends the full Content-Length but only this many body bytes, then closes the connection.
    std::optional<std::size_t> cut_after;
    // Waits this long before answering, for time-outs.
    std::chrono::milliseconds delay { 0 };
};

struct HttpHit {
    std::string method;
    std::string target;
    // Field names lower-cased.
    std::map<std::string, std::string> headers;
};

class HttpServer {
public:
    explicit HttpServer(std::map<std::string, HttpRoute> routes);
    // Every path a 200 with its body.
    explicit HttpServer(const std::map<std::string, std::string>& bodies);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base;

    void set_route(const std::string& target, HttpRoute route);
    std::vector<HttpHit> hits() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
