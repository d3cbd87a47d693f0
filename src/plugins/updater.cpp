// Update checks and installation over libcurl with TLS verification on. The download is held in
// memory (under the size cap) until the signature holds, so nothing unverified touches the disk.
#include "plugins/updater.h"

#include "plugins/minisign.h"
#include "sys/file.h"

#include <curl/curl.h>

#include <charconv>
#include <vector>

#ifndef BRAMBLEYARD_UPDATE_HOST
#define BRAMBLEYARD_UPDATE_HOST ""
#endif
#ifndef BRAMBLEYARD_UPDATE_PUBKEY
#define BRAMBLEYARD_UPDATE_PUBKEY ""
#endif

namespace plugins {

namespace {

constexpr std::uint64_t MAX_MANIFEST_BYTES = 1024 * 1024;
constexpr long CONNECT_TIMEOUT_MS = 15000;

Result<void> check_address(const UpdaterSettings& settings, std::string_view url)
{
    if (url.starts_with("https://"))
        return {};
    if (settings.allow_loopback_http && url.starts_with("http://127.0.0.1:"))
        return {};
    return fail("The update address must use https: " + std::string(url));
}

struct Transfer {
    std::string body;
    std::uint64_t limit = 0;
    bool too_large = false;
    CURL* handle = nullptr;
    const DownloadProgress* progress = nullptr;
    bool started = false;
};

void report_start(Transfer& transfer)
{
    if (transfer.started || !transfer.progress || !transfer.progress->started)
        return;
    transfer.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    transfer.progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.body.size() + length > transfer.limit) {
        transfer.too_large = true;
        return 0;
    }
    report_start(transfer);
    transfer.body.append(data, length);
    if (transfer.progress && transfer.progress->chunk)
        transfer.progress->chunk(length);
    return length;
}

Result<std::string> fetch(const UpdaterSettings& settings, const std::string& url, std::uint64_t limit,
    std::optional<std::chrono::milliseconds> timeout, const DownloadProgress* progress)
{
    TRY_VOID(check_address(settings, url));
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready)
        return fail("the HTTP client could not start");
    CURL* handle = curl_easy_init();
    if (!handle)
        return fail("the HTTP client could not start");
    Transfer transfer;
    transfer.limit = limit;
    transfer.handle = handle;
    transfer.progress = progress;
    const bool loopback = !url.starts_with("https://");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, loopback ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    if (timeout)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
    // A stalled download ends instead of hanging: under 1 KiB/s for a minute.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK)
        report_start(transfer);
    curl_easy_cleanup(handle);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail("The download is larger than the allowed " + std::to_string(limit) + " bytes");
    if (code != CURLE_OK)
        return fail(std::string("The download failed: ") + curl_easy_strerror(code));
    return std::move(transfer.body);
}

struct Version {
    std::vector<unsigned long> core;
    std::vector<std::string> pre_release;
};

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<Version> parse_version(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    text = text.substr(0, text.find('+'));
    Version version;
    const auto dash = text.find('-');
    std::string_view core = text.substr(0, dash);
    if (dash != std::string_view::npos) {
        std::string_view rest = text.substr(dash + 1);
        while (true) {
            const auto dot = rest.find('.');
            version.pre_release.emplace_back(rest.substr(0, dot));
            if (version.pre_release.back().empty())
                return std::nullopt;
            if (dot == std::string_view::npos)
                break;
            rest.remove_prefix(dot + 1);
        }
    }
    while (true) {
        const auto dot = core.find('.');
        const auto part = core.substr(0, dot);
        unsigned long value = 0;
        if (!all_digits(part) || std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc())
            return std::nullopt;
        version.core.push_back(value);
        if (dot == std::string_view::npos)
            break;
        core.remove_prefix(dot + 1);
    }
    if (version.core.size() != 3)
        return std::nullopt;
    return version;
}

int compare_identifier(const std::string& a, const std::string& b)
{
    const bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) {
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    if (a_number != b_number)
        return a_number ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

Result<std::string> optional_text(const Json& object, const char* key)
{
    if (!object.contains(key) || object[key].is_null())
        return std::string();
    if (!object[key].is_string())
        return fail(std::string("the update manifest's \"") + key + "\" is not text");
    return object[key].get<std::string>();
}

} // namespace

UpdaterSettings builtin_updater_settings()
{
    UpdaterSettings settings;
    const std::string host = BRAMBLEYARD_UPDATE_HOST;
    if (!host.empty())
        settings.endpoint = "https://" + host + "/api/updater/latest.json";
    settings.public_key = BRAMBLEYARD_UPDATE_PUBKEY;
    return settings;
}

Result<UpdateManifest> parse_update_manifest(std::string_view text)
{
    const Json json = Json::parse(text, nullptr, false);
    if (!json.is_object())
        return fail("the update manifest is not a JSON object");
    UpdateManifest manifest;
    TRY(version, optional_text(json, "version"));
    TRY(url, optional_text(json, "url"));
    TRY(signature, optional_text(json, "signature"));
    TRY(date, optional_text(json, "date"));
    TRY(notes, optional_text(json, "notes"));
    if (version.empty() || url.empty() || signature.empty())
        return fail("the update manifest needs \"version\", \"url\" and \"signature\"");
    manifest.version = version;
    manifest.url = url;
    manifest.signature = signature;
    if (!date.empty())
        manifest.date = date;
    if (!notes.empty())
        manifest.body = notes;
    return manifest;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b)
{
    const auto left = parse_version(a), right = parse_version(b);
    if (!left || !right)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (left->core[i] != right->core[i])
            return left->core[i] < right->core[i] ? -1 : 1;
    // A release sorts after its pre-releases.
    if (left->pre_release.empty() || right->pre_release.empty()) {
        if (left->pre_release.empty() == right->pre_release.empty())
            return 0;
        return left->pre_release.empty() ? 1 : -1;
    }
    const std::size_t common = std::min(left->pre_release.size(), right->pre_release.size());
    for (std::size_t i = 0; i < common; ++i)
        if (const int order = compare_identifier(left->pre_release[i], right->pre_release[i]); order != 0)
            return order;
    if (left->pre_release.size() == right->pre_release.size())
        return 0;
    return left->pre_release.size() < right->pre_release.size() ? -1 : 1;
}

Result<std::optional<UpdateManifest>> check_for_update(
    const UpdaterSettings& settings, std::string_view current, std::chrono::milliseconds timeout)
{
    if (settings.endpoint.empty() || settings.public_key.empty())
        return fail("The updater is not configured in this build");
    TRY(text, fetch(settings, settings.endpoint, MAX_MANIFEST_BYTES, timeout, nullptr));
    TRY(manifest, parse_update_manifest(text));
    const auto order = compare_versions(manifest.version, current);
    if (!order)
        return fail("the update manifest's version is not a semantic version: " + manifest.version);
    if (*order <= 0)
        return std::optional<UpdateManifest>();
    return std::optional<UpdateManifest>(std::move(manifest));
}

Json update_info(const UpdateManifest& manifest)
{
    Json info { { "version", manifest.version } };
    if (manifest.date)
        info["date"] = *manifest.date;
    if (manifest.body)
        info["body"] = *manifest.body;
    return info;
}

Result<VerifiedUpdate> download_update(
    const UpdaterSettings& settings, const UpdateManifest& manifest, const DownloadProgress& progress)
{
    // The key and the signature are checked before anything is downloaded.
    TRY(key_file, decode_base64(settings.public_key));
    TRY(key, parse_minisign_key(key_file));
    TRY(signature_file, decode_base64(manifest.signature));
    TRY(signature, parse_minisign_signature(signature_file));
    TRY(package, fetch(settings, manifest.url, settings.max_package_bytes, std::nullopt, &progress));
    if (auto verified = verify_minisign(key, signature, package); !verified)
        return fail("The update was not installed: " + verified.error());
    if (progress.finished)
        progress.finished();
    return VerifiedUpdate { manifest.version, std::move(package) };
}

Result<void> install_update(const VerifiedUpdate& update, const std::filesystem::path& executable)
{
    // Written beside the executable, made executable, then renamed over it in one step.
    const auto staged = executable.parent_path() / ("." + executable.filename().string() + ".update");
    if (auto written = sys::replace_file(staged, update.package); !written)
        return fail("The update could not be written: " + written.error());
    std::error_code error;
    std::filesystem::permissions(staged,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec
            | std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        error);
    if (!error)
        std::filesystem::rename(staged, executable, error);
    if (error) {
        (void)sys::remove_file_if_exists(staged);
        return fail("The update could not be installed: " + error.message());
    }
    return {};
}

} // namespace plugins
