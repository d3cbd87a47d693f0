#include "http/http.h"

#include "support/http_server.h"

#include <gtest/gtest.h>

namespace {

http::Request loopback(const std::string& url)
{
    http::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(10);
    request.allow_loopback_http = true;
    return request;
}

TEST(Http, AnswersCarryStatusAndBodyWhateverTheFraming)
{
    const std::string big(300 * 1024, 'x');
    HttpServer server(std::map<std::string, HttpRoute> {
        { "/ok", { "hello" } },
        { "/chunked", { big, 200, {}, HttpRoute::Framing::Chunked } },
        { "/empty", { "", 204 } },
        { "/denied", { "{\"error\":\"no\"}", 401 } },
        { "/moved", { "", 302, { { "Location", "/ok" } } } },
    });
    struct Case {
        const char* name;
        std::string path;
        long status;
        std::string body;
    };
    const Case cases[] = {
        { "content length", "/ok", 200, "hello" },
        { "chunked", "/chunked", 200, big },
        { "no content", "/empty", 204, "" },
        { "error status is an answer", "/denied", 401, "{\"error\":\"no\"}" },
        { "unknown path", "/nothing", 404, "" },
        { "redirect not followed", "/moved", 302, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = loopback(server.base + c.path);
        request.redirects = http::Redirects::FollowHttps;
        const auto response = http::get(request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
    }
    // The redirect was never followed to /ok.
    std::size_t ok_hits = 0;
    for (const auto& hit : server.hits())
        ok_hits += hit.target == "/ok";
    EXPECT_EQ(ok_hits, 1u);
}

TEST(Http, SendsTheGivenHeaders)
{
    HttpServer server(std::map<std::string, std::string> { { "/h", "" } });
    auto request = loopback(server.base + "/h");
    request.headers = { "Authorization: Bearer abc", "Accept: application/json" };
    ASSERT_TRUE(http::get(request));
    const auto hits = server.hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].method, "GET");
    EXPECT_EQ(hits[0].headers.at("authorization"), "Bearer abc");
    EXPECT_EQ(hits[0].headers.at("accept"), "application/json");
}

TEST(Http, TransportFailuresAreErrors)
{
    HttpServer server(std::map<std::string, HttpRoute> {
        { "/cut", { std::string(4096, 'y'), 200, {}, HttpRoute::Framing::Length, 100 } },
        { "/slow", { "late", 200, {}, HttpRoute::Framing::Length, std::nullopt, std::chrono::milliseconds(3000) } },
        { "/big", { std::string(2000, 'z') } },
    });
    // A port that was just free: nothing listens there.
    std::string refused;
    {
        HttpServer gone(std::map<std::string, std::string> {});
        refused = gone.base + "/x";
    }
    struct Case {
        const char* name;
        std::string url;
        bool loopback_allowed;
        std::chrono::milliseconds timeout;
        std::uint64_t cap;
        const char* error;
    };
    const Case cases[] = {
        { "plain http without the test setting", server.base + "/big", false, std::chrono::seconds(10), 1 << 20, "must use https" },
        { "http to another host", "http://localhost:1/x", true, std::chrono::seconds(10), 1 << 20, "must use https" },
        { "another scheme", "ftp://127.0.0.1:1/x", true, std::chrono::seconds(10), 1 << 20, "must use https" },
        { "cut mid-body", server.base + "/cut", true, std::chrono::seconds(10), 1 << 20, "" },
        { "time-out", server.base + "/slow", true, std::chrono::milliseconds(300), 1 << 20, "" },
        { "over the cap", server.base + "/big", true, std::chrono::seconds(10), 1000, "larger than the allowed 1000 bytes" },
        { "refused port", refused, true, std::chrono::seconds(10), 1 << 20, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = loopback(c.url);
        request.allow_loopback_http = c.loopback_allowed;
        request.timeout = c.timeout;
        request.max_body_bytes = c.cap;
        const auto response = http::get(request);
        ASSERT_FALSE(response);
        EXPECT_FALSE(response.error().empty());
        EXPECT_NE(response.error().find(c.error), std::string::npos) << response.error();
    }
}

TEST(Http, ASinkTakesOnlyASuccessfulBody)
{
    const std::string payload(200 * 1024, 'p');
    HttpServer server(std::map<std::string, HttpRoute> {
        { "/file", { payload } },
        { "/stream", { payload, 200, {}, HttpRoute::Framing::Chunked } },
        { "/missing", { "not here", 404 } },
        { "/cut", { payload, 200, {}, HttpRoute::Framing::Length, 1000 } },
    });
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::uint64_t> announced;
        std::string sunk;
        std::string kept;
        bool ok;
    };
    const Case cases[] = {
        { "announced length", "/file", payload.size(), payload, "", true },
        { "chunked: no length", "/stream", std::nullopt, payload, "", true },
        { "error page kept, not sunk", "/missing", std::nullopt, "", "not here", true },
        { "cut after the start", "/cut", payload.size(), payload.substr(0, 1000), "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::optional<std::uint64_t>> starts;
        std::string sunk;
        http::BodySink sink {
            [&](std::optional<std::uint64_t> length) { starts.push_back(length); },
            [&](std::string_view chunk) -> Result<void> {
                sunk.append(chunk);
                return {};
            },
        };
        auto request = loopback(server.base + c.path);
        request.sink = &sink;
        const auto response = http::get(request);
        ASSERT_EQ(bool(response), c.ok);
        EXPECT_EQ(sunk, c.sunk);
        if (c.sunk.empty()) {
            EXPECT_TRUE(starts.empty());
        } else {
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0], c.announced);
        }
        if (response) {
            EXPECT_EQ(response->body, c.kept);
        }
    }

    // A sink's error stops the transfer and is the request's error.
    http::BodySink refusing { nullptr, [](std::string_view) -> Result<void> { return fail("disk full"); } };
    auto request = loopback(server.base + "/file");
    request.sink = &refusing;
    const auto response = http::get(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "disk full");
}

TEST(Http, StatusTextsComeFromOurTable)
{
    EXPECT_EQ(http::status_text(401), "401 Unauthorized");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http::status_text(299), "299");
}

} // namespace
