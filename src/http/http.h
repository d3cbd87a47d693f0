// Outgoing HTTP GET requests over libcurl with TLS verification on. Only https addresses are
// fetched; a test-only setting also admits plain http to 127.0.0.1, never redirected.
#pragma once

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

enum class Redirects {
    Refuse,     // a 3xx answer is returned as it is
    FollowHttps // followed, at most 5 times, to https addresses only
};

// Takes the body of a successful (2xx) answer as it arrives, instead of the response holding it.
struct BodySink {
    // Once, before the first chunk (or at the end of an empty body), with the announced length.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // Each chunk in order; an error stops the transfer and becomes the request's error.
    std::function<Result<void>(std::string_view chunk)> chunk;
};

struct Request {
    std::string url;
    // Whole "Name: value" lines.
    std::vector<std::string> headers;
    // Covers the whole request; none leaves only the connect time-out and the stall rule.
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds connect_timeout { 15000 };
    Redirects redirects = Redirects::Refuse;
    // Bodies past this size end the request with an error.
    std::uint64_t max_body_bytes = 16ull * 1024 * 1024;
    // Tests only: also admits http://127.0.0.1:<port>. The program's own settings never set it.
    bool allow_loopback_http = false;
    // Null: the body of a successful answer is kept in the response.
    const BodySink* sink = nullptr;
};

struct Response {
    long status = 0;
    // The body, unless a sink took a successful one.
    std::string body;
};

// A transport failure (refused address, connection, time-out, size cap, sink) is an error; any
// HTTP status, 4xx and 5xx included, is a response.
Result<Response> get(const Request& request);

// The address check of get(), for callers that refuse before doing anything else.
Result<void> check_address(std::string_view url, bool allow_loopback_http);

// "404 Not Found"; the bare code when the table has no phrase for it.
std::string status_text(long status);

bool is_success(long status);

} // namespace http
