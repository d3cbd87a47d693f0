// Update checks and installation over the HTTP client. The download is held in
// memory (under the size cap) until the signature holds, so nothing unverified touches the disk.
#include "plugins/updater.h"

#include "http/http.h"
#include "plugins/minisign.h"
#include "sys/file.h"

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

Result<void> check_address(const UpdaterSettings& settings, std::string_view url)
{
    if (!http::check_address(url, settings.allow_loopback_http))
        return fail("The update address must use https: " + std::string(url));
    return {};
}

Result<std::string> fetch(const UpdaterSettings& settings, const std::string& url, std::uint64_t limit,
    std::optional<std::chrono::milliseconds> timeout, const DownloadProgress* progress)
{
    TRY_VOID(check_address(settings, url));
    std::string body;
    http::BodySink sink;
    sink.started = [progress](std::optional<std::uint64_t> length) {
        if (progress && progress->started)
            progress->started(length);
    };
    sink.chunk = [progress, &body](std::string_view chunk) -> Result<void> {
        body.append(chunk);
        if (progress && progress->chunk)
            progress->chunk(chunk.size());
        return {};
    };
    http::Request request;
    request.url = url;
    request.timeout = timeout;
    request.redirects = http::Redirects::FollowHttps;
    request.max_body_bytes = limit;
    request.allow_loopback_http = settings.allow_loopback_http;
    request.sink = &sink;
    auto response = http::get(request);
    if (!response)
        return fail("The download failed: " + response.error());
    if (!http::is_success(response->status))
        return fail("The download failed: HTTP " + http::status_text(response->status));
    return body;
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
    const Json json = json::parse(text).value_or(Json());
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
