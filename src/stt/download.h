// Speech model downloads into the application's stt-model folder: streamed to a temporary
// file, checked against a digest the build knows, then moved into place.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace stt {

inline constexpr std::string_view PARAKEET_ARCHIVE_SUFFIX = ".tar.gz";

// What unpacking an archive may make at most: a few times the largest model, so a compressed
// bomb stops long before it fills the disk.
struct ArchiveLimits {
    std::uint64_t total_bytes = std::uint64_t { 8 } << 30;
    std::uint64_t entries = 10000;
};

// Where the models come from and the digests they must have. The build's values come from its
// settings; tests put loopback servers and digests of their own here.
struct DownloadSettings {
    // The folder address the Whisper file name is appended to.
    std::string whisper_base;
    // File name -> expected SHA-256 (hex); an empty digest means the build has none.
    std::map<std::string, std::string> whisper_digests;
    std::string parakeet_url;
    std::string parakeet_digest;
    // Tests only: also admits http://127.0.0.1:<port>. The build's own settings never set it.
    bool allow_loopback_http = false;
    ArchiveLimits archive_limits;
};

// The build's settings; test-bridge builds also take addresses and digests from the
// environment, so end-to-end runs can download from a loopback server.
DownloadSettings download_settings();

// Whether the build has both an address and a digest for the Parakeet archive.
bool has_parakeet_source(const DownloadSettings& settings);

// A Whisper model the build can download: the file name without ".bin", and its size when known.
struct WhisperModel {
    std::string model;
    std::optional<std::uint64_t> bytes;
};

// The models with a digest, in the table's order; none without a base address.
std::vector<WhisperModel> whisper_models(const DownloadSettings& settings);

// "stt-download-progress" payloads and the "stt-download-complete" event.
struct DownloadEvents {
    std::function<void(const Json&)> progress;
    std::function<void()> complete;
};

Result<std::string> whisper_model(const DownloadSettings& settings, const std::string& file_name);
Result<void> verify_sha256(const std::filesystem::path& path, const std::string& expected);
Result<std::filesystem::path> require_model_destination(const std::filesystem::path& model_folder, const std::string& dest_dir);

// `model_folder` is the application's stt-model folder (created when missing).
Result<std::filesystem::path> download_model(const DownloadSettings& settings, const std::filesystem::path& model_folder,
    const std::string& dest_dir, const std::string& model, const DownloadEvents& events);
Result<std::filesystem::path> download_parakeet(
    const DownloadSettings& settings, const std::filesystem::path& model_folder, const DownloadEvents& events);

// Unpacks a gzip-compressed tar archive below `staging`: only files and folders, no "..", and
// no more than `limits` allow (what was unpacked stays for the caller to remove).
Result<void> unpack_archive(
    const std::filesystem::path& archive, const std::filesystem::path& staging, const ArchiveLimits& limits = {});

} // namespace stt
