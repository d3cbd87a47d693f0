// The updater: the manifest at the update endpoint, the version comparison, and a download that
// replaces the executable only after its minisign signature verifies.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace plugins {

struct UpdaterSettings {
    std::string endpoint;
    // Base64 of the minisign public-key file.
    std::string public_key;
    std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
    // Tests only: also admits plain http to 127.0.0.1, never redirected. The program's own
    // settings never set it.
    bool allow_loopback_http = false;
};

// The build's settings: https://<host>/api/updater/latest.json and the build's key.
UpdaterSettings builtin_updater_settings();

// The manifest: {"version", "date"?, "notes"?, "url", "signature"}, where "signature" is the
// Base64 of the minisign signature file of the download at "url".
struct UpdateManifest {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;
};

Result<UpdateManifest> parse_update_manifest(std::string_view text);

// Semantic versions; a pre-release sorts before its release. nullopt when either is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The manifest when it names a newer version than `current`; nullopt when we are up to date.
Result<std::optional<UpdateManifest>> check_for_update(
    const UpdaterSettings& settings, std::string_view current, std::chrono::milliseconds timeout);

// {version, date?, body?} for the page.
Json update_info(const UpdateManifest& manifest);

struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
    std::function<void()> finished;
};

// A package whose signature verified with the settings' key; only these are installed.
struct VerifiedUpdate {
    std::string version;
    std::string package;
};

// Downloads the package and verifies it; nothing is written to disk.
Result<VerifiedUpdate> download_update(
    const UpdaterSettings& settings, const UpdateManifest& manifest, const DownloadProgress& progress);

// Renames a verified package over `executable` in one step; on any failure the executable is
// left as it was and nothing stays beside it.
Result<void> install_update(const VerifiedUpdate& update, const std::filesystem::path& executable);

// The update the last check found, kept so the download installs what the page was shown, and
// the package of the last download step until it is installed.
struct UpdaterState {
    std::mutex mutex; // guards checked and downloaded
    std::optional<UpdateManifest> checked;
    std::optional<VerifiedUpdate> downloaded;
};

} // namespace plugins
