// GET over libcurl. The body callback decides per answer whether a sink takes the bytes: only a
// 2xx body is streamed, so an error page never lands in a caller's file.
#include "http/http.h"

#include "sys/library.h"

#include <curl/curl.h>

#include <array>
#include <type_traits>

namespace http {

namespace {

constexpr long MAX_REDIRECTS = 5;

// libcurl is opened on the first request: linked, it and what it pulls in (TLS, LDAP, SSH)
// were loaded and relocated before main on every start.
struct Curl {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

const Result<Curl>& curl_library()
{
    static const Result<Curl> value = []() -> Result<Curl> {
        constexpr const char* LIBRARY = "libcurl.so.4";
        auto bind = [](auto& function, const char* name) -> Result<void> {
            TRY(address, sys::library_symbol(LIBRARY, name));
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
            return {};
        };
        Curl found;
        CURLcode (*global_init)(long) = nullptr;
        TRY_VOID(bind(global_init, "curl_global_init"));
        TRY_VOID(bind(found.easy_init, "curl_easy_init"));
        TRY_VOID(bind(found.easy_setopt, "curl_easy_setopt"));
        TRY_VOID(bind(found.easy_perform, "curl_easy_perform"));
        TRY_VOID(bind(found.easy_getinfo, "curl_easy_getinfo"));
        TRY_VOID(bind(found.easy_cleanup, "curl_easy_cleanup"));
        TRY_VOID(bind(found.easy_strerror, "curl_easy_strerror"));
        TRY_VOID(bind(found.slist_append, "curl_slist_append"));
        TRY_VOID(bind(found.slist_free_all, "curl_slist_free_all"));
        if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return fail("libcurl did not initialise");
        return found;
    }();
    return value;
}

// Only called once a transfer runs, after curl_library() succeeded.
const Curl& curl()
{
    return *curl_library();
}

struct Transfer {
    CURL* handle = nullptr;
    const Request* request = nullptr;
    std::string body;
    std::uint64_t received = 0;
    bool too_large = false;
    bool started = false;
    std::optional<std::string> sink_error;
};

long response_status(CURL* handle)
{
    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool sinking(const Transfer& transfer)
{
    return transfer.request->sink && is_success(response_status(transfer.handle));
}

void report_start(Transfer& transfer)
{
    if (transfer.started || !sinking(transfer))
        return;
    transfer.started = true;
    if (!transfer.request->sink->started)
        return;
    curl_off_t length = -1;
    curl().easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    transfer.request->sink->started(
        length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.received + length > transfer.request->max_body_bytes) {
        transfer.too_large = true;
        return 0;
    }
    transfer.received += length;
    if (sinking(transfer)) {
        report_start(transfer);
        if (transfer.request->sink->chunk) {
            if (auto taken = transfer.request->sink->chunk(std::string_view(data, length)); !taken) {
                transfer.sink_error = taken.error();
                return 0;
            }
        }
        return length;
    }
    transfer.body.append(data, length);
    return length;
}

struct Phrase {
    long status;
    const char* text;
};

constexpr std::array PHRASES {
    Phrase { 100, "Continue" }, Phrase { 101, "Switching Protocols" },
    Phrase { 200, "OK" }, Phrase { 201, "Created" }, Phrase { 202, "Accepted" },
    Phrase { 203, "Non-Authoritative Information" }, Phrase { 204, "No Content" }, Phrase { 205, "Reset Content" },
    Phrase { 206, "Partial Content" },
    Phrase { 300, "Multiple Choices" }, Phrase { 301, "Moved Permanently" }, Phrase { 302, "Found" },
    Phrase { 303, "See Other" }, Phrase { 304, "Not Modified" }, Phrase { 307, "Temporary Redirect" },
    Phrase { 308, "Permanent Redirect" },
    Phrase { 400, "Bad Request" }, Phrase { 401, "Unauthorized" }, Phrase { 402, "Payment Required" },
    Phrase { 403, "Forbidden" }, Phrase { 404, "Not Found" }, Phrase { 405, "Method Not Allowed" },
    Phrase { 406, "Not Acceptable" }, Phrase { 407, "Proxy Authentication Required" },
    Phrase { 408, "Request Timeout" }, Phrase { 409, "Conflict" }, Phrase { 410, "Gone" },
    Phrase { 411, "Length Required" }, Phrase { 412, "Precondition Failed" }, Phrase { 413, "Payload Too Large" },
    Phrase { 414, "URI Too Long" }, Phrase { 415, "Unsupported Media Type" }, Phrase { 416, "Range Not Satisfiable" },
    Phrase { 417, "Expectation Failed" }, Phrase { 421, "Misdirected Request" },
    Phrase { 422, "Unprocessable Entity" }, Phrase { 425, "Too Early" }, Phrase { 426, "Upgrade Required" },
    Phrase { 428, "Precondition Required" }, Phrase { 429, "Too Many Requests" },
    Phrase { 431, "Request Header Fields Too Large" }, Phrase { 451, "Unavailable For Legal Reasons" },
    Phrase { 500, "Internal Server Error" }, Phrase { 501, "Not Implemented" }, Phrase { 502, "Bad Gateway" },
    Phrase { 503, "Service Unavailable" }, Phrase { 504, "Gateway Timeout" },
    Phrase { 505, "HTTP Version Not Supported" }, Phrase { 507, "Insufficient Storage" },
    Phrase { 511, "Network Authentication Required" },
};

} // namespace

bool is_success(long status)
{
    return status >= 200 && status <= 299;
}

std::string status_text(long status)
{
    for (const auto& phrase : PHRASES)
        if (phrase.status == status)
            return std::to_string(status) + " " + phrase.text;
    return std::to_string(status);
}

Result<void> check_address(std::string_view url, bool allow_loopback_http)
{
    if (url.starts_with("https://"))
        return {};
    if (allow_loopback_http && url.starts_with("http://127.0.0.1:"))
        return {};
    return fail("The address must use https: " + std::string(url));
}

Result<Response> get(const Request& request)
{
    TRY_VOID(check_address(request.url, request.allow_loopback_http));
    const auto& library = curl_library();
    if (!library)
        return fail("the HTTP client could not start: " + library.error());
    const Curl& lib = *library;
    CURL* handle = lib.easy_init();
    if (!handle)
        return fail("the HTTP client could not start");
    Transfer transfer;
    transfer.handle = handle;
    transfer.request = &request;
    const bool loopback = !request.url.starts_with("https://");
    const bool follow = !loopback && request.redirects == Redirects::FollowHttps;
    curl_slist* headers = nullptr;
    for (const auto& line : request.headers)
        headers = lib.slist_append(headers, line.c_str());
    char error_text[CURL_ERROR_SIZE] = {};
    lib.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
    lib.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    lib.easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    lib.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    lib.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.timeout)
        lib.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    // A stalled transfer ends instead of hanging: under 1 KiB/s for a minute.
    lib.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    lib.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
    lib.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    lib.easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    lib.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = lib.easy_perform(handle);
    if (code == CURLE_OK)
        report_start(transfer);
    const long status = response_status(handle);
    lib.easy_cleanup(handle);
    lib.slist_free_all(headers);
    if (transfer.sink_error)
        return fail(std::move(*transfer.sink_error));
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail("the response is larger than the allowed " + std::to_string(request.max_body_bytes) + " bytes");
    if (code != CURLE_OK)
        return fail(error_text[0] ? std::string(error_text) : std::string(lib.easy_strerror(code)));
    return Response { status, std::move(transfer.body) };
}

} // namespace http
