// Speech model downloads: the Whisper file table, digests, the streamed fetch, and unpacking the
// Parakeet archive into a staging folder.
#include "stt/download.h"

#include "core/text.h"
#include "http/http.h"
#include "memory/graph.h"
#include "stt/paths.h"
#include "sys/descriptor.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/pty.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#ifndef BRAMBLEYARD_STT_WHISPER_BASE
#define BRAMBLEYARD_STT_WHISPER_BASE ""
#endif
#ifndef BRAMBLEYARD_STT_WHISPER_DIGESTS
#define BRAMBLEYARD_STT_WHISPER_DIGESTS ""
#endif
#ifndef BRAMBLEYARD_STT_PARAKEET_URL
#define BRAMBLEYARD_STT_PARAKEET_URL ""
#endif
#ifndef BRAMBLEYARD_STT_PARAKEET_SHA256
#define BRAMBLEYARD_STT_PARAKEET_SHA256 ""
#endif

namespace stt {

namespace {

struct WhisperFile {
    std::string_view name;
    // The SHA-256 published for the model repository's file; empty where none is known.
    std::string_view digest;
    std::optional<std::uint64_t> bytes;
};

constexpr std::array<WhisperFile, 12> WHISPER_FILES = { {
    { "ggml-tiny.bin", "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21", 77691713 },
    { "ggml-tiny.en.bin", "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f", 77704715 },
    { "ggml-base.bin", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 147951465 },
    { "ggml-base.en.bin", "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", 147964211 },
    { "ggml-small.bin", "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 487601967 },
    { "ggml-small.en.bin", "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d", std::nullopt },
    { "ggml-medium.bin", "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208", 1533763059 },
    { "ggml-medium.en.bin", "cc37e93478338ec7700281a7ac30a10128929eb8f427dda2e865faa8f6da4356", std::nullopt },
    { "ggml-large-v1.bin", "", std::nullopt },
    { "ggml-large-v2.bin", "", std::nullopt },
    { "ggml-large-v3.bin", "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2", 3095033483 },
    { "ggml-large-v3-turbo.bin", "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69", 1624555275 },
} };

constexpr std::string_view LINKS_REFUSED = "Links and special files are not allowed in Parakeet archive";
constexpr std::string_view UNSAFE_PATH = "Unsafe path in Parakeet archive";
// Far above any model; libcurl only needs some limit.
constexpr std::uint64_t MAX_MODEL_BYTES = 16ull * 1024 * 1024 * 1024;

// Replaces the digest of each file that "name=digest,name=digest" (a build setting) names.
void override_digests(std::map<std::string, std::string>& table, std::string_view text)
{
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos)
            continue;
        const auto found = table.find(std::string(item.substr(0, equals)));
        if (found != table.end())
            found->second = std::string(item.substr(equals + 1));
    }
}

// The table's digests, with those the build setting gives instead.
std::map<std::string, std::string> digest_table(std::string_view text)
{
    std::map<std::string, std::string> table;
    for (const WhisperFile& file : WHISPER_FILES)
        table.emplace(file.name, file.digest);
    override_digests(table, text);
    return table;
}

// Two downloads into the same paths would share the temporary file, the archive and the staging
// folder, so a second one for a target is refused while the first runs.
class TargetClaim {
public:
    static Result<TargetClaim> take(const std::filesystem::path& target, const std::string& name)
    {
        std::lock_guard lock(mutex());
        if (!running().insert(target).second)
            return fail("A download of " + name + " is already running");
        return TargetClaim(target);
    }
    TargetClaim(TargetClaim&& other) noexcept
        : m_target(std::move(other.m_target))
    {
        other.m_target.clear();
    }
    TargetClaim(const TargetClaim&) = delete;
    TargetClaim& operator=(const TargetClaim&) = delete;
    ~TargetClaim()
    {
        if (m_target.empty())
            return;
        std::lock_guard lock(mutex());
        running().erase(m_target);
    }

private:
    explicit TargetClaim(std::filesystem::path target)
        : m_target(std::move(target))
    {
    }
    static std::mutex& mutex()
    {
        static std::mutex value;
        return value;
    }
    static std::set<std::filesystem::path>& running()
    {
        static std::set<std::filesystem::path> value; // guarded by mutex()
        return value;
    }
    std::filesystem::path m_target;
};

// Removes the file at its path when created and again when dropped; failures are ignored.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path)
        : m_path(std::move(path))
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    ~TemporaryFile()
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Removes a file or a folder with its contents when dropped; failures are ignored.
class RemovedWhenDone {
public:
    explicit RemovedWhenDone(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    ~RemovedWhenDone()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    RemovedWhenDone(const RemovedWhenDone&) = delete;
    RemovedWhenDone& operator=(const RemovedWhenDone&) = delete;

private:
    std::filesystem::path m_path;
};

Json progress_event(double progress)
{
    return Json { { "progress", progress } };
}

void finished(const DownloadEvents& events)
{
    if (events.progress)
        events.progress(progress_event(1.0));
    if (events.complete)
        events.complete();
}

void skipped(const DownloadEvents& events)
{
    if (events.progress)
        events.progress(Json { { "progress", 1.0 }, { "skipped", true } });
    if (events.complete)
        events.complete();
}

// Streams the answer's body into `temporary`, reporting each piece with the share it fills.
Result<void> fetch(const DownloadSettings& settings, const std::string& url, const std::filesystem::path& temporary,
    const std::string& what, double share, const DownloadEvents& events)
{
    TRY(file, sys::create_new_file(temporary));
    std::uint64_t total = 0;
    std::uint64_t downloaded = 0;
    http::BodySink sink;
    sink.started = [&](std::optional<std::uint64_t> length) { total = length.value_or(0); };
    sink.chunk = [&](std::string_view piece) -> Result<void> {
        TRY_VOID(sys::write_all(file.get(), piece));
        downloaded += piece.size();
        if (total != 0 && events.progress)
            events.progress(Json { { "progress", static_cast<double>(downloaded) / static_cast<double>(total) * share },
                { "downloaded", downloaded }, { "total", total } });
        return {};
    };
    http::Request request;
    request.url = url;
    request.redirects = http::Redirects::FollowHttps;
    request.max_body_bytes = MAX_MODEL_BYTES;
    request.allow_loopback_http = settings.allow_loopback_http;
    request.sink = &sink;
    TRY(response, http::get(request));
    if (!http::is_success(response.status))
        return fail("HTTP " + http::status_text(response.status) + " downloading " + what);
    return sys::sync_file(file.get());
}

Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        return fail(error.message());
    return {};
}

Result<std::filesystem::path> model_folder_made(const std::filesystem::path& model_folder)
{
    TRY_VOID(sys::create_private_directories(model_folder));
    return model_folder;
}

// The entry's path below the staging folder: "/" and "." parts dropped, ".." refused.
Result<std::vector<std::string>> entry_components(const char* pathname)
{
    if (!pathname)
        return fail(std::string(UNSAFE_PATH));
    std::vector<std::string> parts;
    std::string_view rest = pathname;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return fail(std::string(UNSAFE_PATH));
        parts.emplace_back(part);
    }
    return parts;
}

// Opens (making it when missing) each folder of `parts` below `root`, never through a link.
Result<sys::UniqueFd> open_folders(int root, std::span<const std::string> parts)
{
    TRY(folder, sys::duplicate(root));
    for (const std::string& part : parts) {
        TRY(next, sys::open_or_make_folder_at(folder.get(), part));
        folder = std::move(next);
    }
    return folder;
}

// "8 GiB", "64 KiB" or "1000 bytes".
std::string size_text(std::uint64_t bytes)
{
    for (const auto& [shift, unit] : { std::pair { 30, " GiB" }, std::pair { 20, " MiB" }, std::pair { 10, " KiB" } })
        if (bytes >= (std::uint64_t { 1 } << shift) && bytes % (std::uint64_t { 1 } << shift) == 0)
            return std::to_string(bytes >> shift) + unit;
    return std::to_string(bytes) + " bytes";
}

std::string unpacked_too_large(const ArchiveLimits& limits)
{
    return "Parakeet archive unpacks to more than " + size_text(limits.total_bytes);
}

// Writes the entry's data, taking each byte it makes (holes too) from `room`.
Result<void> write_entry(archive* reader, int folder, const std::string& name, std::uint64_t& room,
    const ArchiveLimits& limits)
{
    TRY(file, sys::create_new_file_at(folder, name, sys::PRIVATE_FILE_MODE));
    std::uint64_t length = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK)
            return fail(archive_error_string(reader) ? archive_error_string(reader) : "archive read error");
        if (offset < 0)
            return fail("archive read error");
        const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
        if (end > length) {
            if (end - length > room)
                return fail(unpacked_too_large(limits));
            room -= end - length;
            length = end;
        }
        TRY_VOID(sys::write_all_at(file.get(), static_cast<std::uint64_t>(offset),
            std::string_view(static_cast<const char*>(block), size)));
    }
}

} // namespace

DownloadSettings download_settings()
{
    DownloadSettings settings;
    settings.whisper_base = BRAMBLEYARD_STT_WHISPER_BASE;
    settings.whisper_digests = digest_table(BRAMBLEYARD_STT_WHISPER_DIGESTS);
    settings.parakeet_url = BRAMBLEYARD_STT_PARAKEET_URL;
    settings.parakeet_digest = BRAMBLEYARD_STT_PARAKEET_SHA256;
#ifdef BRAMBLEYARD_TEST_BRIDGE
    // End-to-end runs point the downloads at a loopback server of their own.
    if (const char* url = std::getenv("BRAMBLEYARD_TEST_STT_PARAKEET_URL")) {
        settings.parakeet_url = url;
        settings.allow_loopback_http = true;
    }
    if (const char* digest = std::getenv("BRAMBLEYARD_TEST_STT_PARAKEET_SHA256"))
        settings.parakeet_digest = digest;
    if (const char* base = std::getenv("BRAMBLEYARD_TEST_STT_WHISPER_BASE")) {
        settings.whisper_base = base;
        settings.allow_loopback_http = true;
    }
    if (const char* digests = std::getenv("BRAMBLEYARD_TEST_STT_WHISPER_DIGESTS"))
        override_digests(settings.whisper_digests, digests);
#endif
    return settings;
}

bool has_parakeet_source(const DownloadSettings& settings)
{
    return !settings.parakeet_url.empty() && !settings.parakeet_digest.empty();
}

std::vector<WhisperModel> whisper_models(const DownloadSettings& settings)
{
    std::vector<WhisperModel> models;
    if (settings.whisper_base.empty())
        return models;
    for (const WhisperFile& file : WHISPER_FILES) {
        const auto digest = settings.whisper_digests.find(std::string(file.name));
        if (digest == settings.whisper_digests.end() || digest->second.empty())
            continue;
        std::string_view model = file.name;
        model.remove_suffix(std::string_view(".bin").size());
        models.push_back({ std::string(model), file.bytes });
    }
    return models;
}

Result<std::string> whisper_model(const DownloadSettings& settings, const std::string& file_name)
{
    const auto found = settings.whisper_digests.find(file_name);
    if (found == settings.whisper_digests.end())
        return fail("Unsupported Whisper model");
    if (found->second.empty())
        return fail("This build has no expected digest for " + file_name);
    return found->second;
}

Result<void> verify_sha256(const std::filesystem::path& path, const std::string& expected)
{
    TRY(file, sys::open_for_reading(path));
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        TRY(length, sys::read_into(file.get(), buffer.data(), buffer.size()));
        if (length == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), length);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    const std::string got = memory::hex_digest(digest, length);
    if (text::lower_ascii(expected) != got)
        return fail("Downloaded file failed integrity verification (expected " + expected + ", got " + got + ")");
    return {};
}

Result<std::filesystem::path> require_model_destination(const std::filesystem::path& model_folder, const std::string& dest_dir)
{
    TRY(folder, model_folder_made(model_folder));
    std::error_code first, second;
    const auto canonical_folder = std::filesystem::canonical(folder, first);
    const auto canonical_dest = std::filesystem::canonical(std::filesystem::path(dest_dir), second);
    if (first || second || dest_dir.empty() || canonical_folder != canonical_dest)
        return fail("Model destination must be the application STT model directory");
    return canonical_folder;
}

Result<std::filesystem::path> download_model(const DownloadSettings& settings, const std::filesystem::path& model_folder,
    const std::string& dest_dir, const std::string& model, const DownloadEvents& events)
{
    const std::string file_name = model + ".bin";
    TRY(digest, whisper_model(settings, file_name));
    const std::string url = settings.whisper_base + file_name;
    TRY(folder, require_model_destination(model_folder, dest_dir));
    const auto target = folder / file_name;
    TRY(claim, TargetClaim::take(target, file_name));
    if (path_exists(target)) {
        if (verify_sha256(target, digest)) {
            skipped(events);
            return target;
        }
        std::error_code error;
        std::filesystem::remove(target, error);
        if (error)
            return fail("Could not replace invalid model: " + error.message());
    }
    if (events.progress)
        events.progress(progress_event(0.0));
    TemporaryFile temporary(folder / (file_name + ".tmp"));
    TRY_VOID(fetch(settings, url, temporary.path(), file_name, 1.0, events));
    TRY_VOID(verify_sha256(temporary.path(), digest));
    TRY_VOID(move_into_place(temporary.path(), target));
    finished(events);
    return target;
}

Result<std::filesystem::path> download_parakeet(
    const DownloadSettings& settings, const std::filesystem::path& model_folder, const DownloadEvents& events)
{
    TRY(folder, model_folder_made(model_folder));
    const std::string name(PARAKEET_FOLDER);
    const auto target = folder / name;
    TRY(claim, TargetClaim::take(target, "the Parakeet model"));
    if (path_exists(target)) {
        skipped(events);
        return target;
    }
    if (settings.parakeet_url.empty() || settings.parakeet_digest.empty())
        return fail("This build has no download address or digest for the Parakeet model");
    if (events.progress)
        events.progress(progress_event(0.0));
    const auto archive_path = folder / (name + std::string(PARAKEET_ARCHIVE_SUFFIX));
    {
        TemporaryFile temporary(folder / (archive_path.filename().string() + ".tmp"));
        TRY_VOID(fetch(settings, settings.parakeet_url, temporary.path(), "Parakeet model", 0.9, events));
        TRY_VOID(verify_sha256(temporary.path(), settings.parakeet_digest));
        TRY_VOID(move_into_place(temporary.path(), archive_path));
    }
    // From here the archive goes too, whatever happens.
    RemovedWhenDone archive(archive_path);
    if (events.progress)
        events.progress(progress_event(0.92));
    const auto staging = folder / (name + ".staging");
    {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
    }
    RemovedWhenDone staging_folder(staging);
    TRY_VOID(unpack_archive(archive_path, staging, settings.archive_limits));
    const auto inner = staging / name;
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(inner, error)))
        return fail("Verified Parakeet archive has an unexpected layout");
    TRY_VOID(move_into_place(inner, target));
    finished(events);
    return target;
}

Result<void> unpack_archive(
    const std::filesystem::path& archive_path, const std::filesystem::path& staging, const ArchiveLimits& limits)
{
    TRY_VOID(sys::create_private_directories(staging));
    TRY(root, sys::open_folder(staging));
    const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    const auto error_text = [&] {
        const char* text = archive_error_string(reader.get());
        return std::string(text ? text : "archive read error");
    };
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 32 * 1024) != ARCHIVE_OK)
        return fail(error_text());
    std::uint64_t room = limits.total_bytes;
    for (std::uint64_t entries = 0;; ++entries) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return fail(error_text());
        if (entries == limits.entries)
            return fail("Parakeet archive has more than " + std::to_string(limits.entries) + " entries");
        // libarchive reports a hard link with type 0 and its target set, not as a file.
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return fail(std::string(LINKS_REFUSED));
        TRY(parts, entry_components(archive_entry_pathname(entry)));
        if (type == AE_IFDIR) {
            TRY_VOID(open_folders(root.get(), parts));
            continue;
        }
        if (parts.empty())
            return fail(std::string(UNSAFE_PATH));
        // The size a header declares is refused before anything of it is written.
        if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > room)
            return fail(unpacked_too_large(limits));
        TRY(parent, open_folders(root.get(), std::span(parts).first(parts.size() - 1)));
        TRY_VOID(write_entry(reader.get(), parent.get(), parts.back(), room, limits));
    }
}

} // namespace stt
