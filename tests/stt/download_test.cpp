#include "stt/download.h"

#include "stt/paths.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "sys/process.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <future>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string sha256(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += DIGITS[digest[i] >> 4];
        out += DIGITS[digest[i] & 0x0F];
    }
    return out;
}

// The archives of tests/stt/make_archives.py, by case name.
std::map<std::string, std::string> make_archives(const TempDir& dir)
{
    sys::SpawnOptions options;
    options.argv = { "/usr/bin/python3", BRAMBLEYARD_SOURCE_DIR "/tests/stt/make_archives.py", (dir.path / "archives").string() };
    options.environment = sys::environment_with({});
    const auto output = sys::run_captured(options, std::chrono::seconds(60));
    EXPECT_TRUE(output && output->status.success()) << (output ? output->err : output.error());
    std::map<std::string, std::string> archives;
    for (const auto& entry : fs::directory_iterator(dir.path / "archives"))
        archives[entry.path().filename().string()] = dir.read(fs::relative(entry.path(), dir.path));
    return archives;
}

struct DownloadRecorder {
    std::vector<Json> events;
    stt::DownloadEvents sink()
    {
        return { [this](const Json& payload) { events.push_back(payload); },
            [this] { events.push_back("complete"); } };
    }
    // Progress values in order, "complete" as -1.
    std::vector<double> progress() const
    {
        std::vector<double> values;
        for (const Json& event : events)
            values.push_back(event.is_string() ? -1.0 : event["progress"].get<double>());
        return values;
    }
};

std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

const std::string ARCHIVE_PATH = "/parakeet-v3-int8.tar.gz";

} // namespace

TEST(SttDownload, UnpacksOnlyFilesAndFoldersBelowTheStagingFolder)
{
    TempDir dir;
    const auto archives = make_archives(dir);
    struct Case {
        const char* archive;
        std::string error; // empty: installed
    };
    const Case cases[] = {
        { "valid", "" },
        { "dot", "" },
        { "deep-link", "Links and special files are not allowed in Parakeet archive" },
        { "hard-link", "Links and special files are not allowed in Parakeet archive" },
        { "fifo", "Links and special files are not allowed in Parakeet archive" },
        { "dotdot", "Unsafe path in Parakeet archive" },
        { "absolute", "Verified Parakeet archive has an unexpected layout" },
        { "wrong-top", "Verified Parakeet archive has an unexpected layout" },
    };
    HttpServer server(std::map<std::string, HttpRoute> {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string bytes = archives.at(std::string(c.archive) + ".tar.gz");
        server.set_route(ARCHIVE_PATH, HttpRoute { bytes });
        const auto models = dir.path / c.archive / "stt-model";
        stt::DownloadSettings settings { .parakeet_url = server.base + ARCHIVE_PATH, .parakeet_digest = sha256(bytes),
            .allow_loopback_http = true };
        DownloadRecorder recorder;
        const auto result = stt::download_parakeet(settings, models, recorder.sink());
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, models / stt::PARAKEET_FOLDER);
            EXPECT_EQ(dir.read(fs::relative(*result / "vocab.txt", dir.path)).substr(0, 3), "a 0");
            EXPECT_EQ(entries(models).count("parakeet-tdt-0.6b-v3-int8"), 1u);
            // Only the model folder is left: no archive, temporary file or staging folder.
            for (const auto& name : entries(models))
                EXPECT_EQ(name.rfind("parakeet-tdt-0.6b-v3-int8", 0), 0u) << name;
            for (const auto& name : entries(models))
                EXPECT_EQ(name.find(".staging"), std::string::npos) << name;
            const auto progress = recorder.progress();
            ASSERT_GE(progress.size(), 4u);
            EXPECT_EQ(progress.front(), 0.0);
            EXPECT_EQ(std::vector<double>(progress.end() - 3, progress.end()), (std::vector<double> { 0.92, 1.0, -1.0 }));
            EXPECT_EQ(recorder.events[1]["total"], bytes.size());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(entries(models), std::set<std::string> {});
            EXPECT_NE(recorder.progress().back(), -1.0);
        }
    }
    EXPECT_FALSE(fs::exists("/brambleyard-absolute"));
}

// A bomb, or an archive of too many entries, stops the unpacking with a clear error; nothing of
// it is left, and the models already there stay as they were.
TEST(SttDownload, UnpackingStopsPastItsLimits)
{
    TempDir dir;
    const auto archives = make_archives(dir);
    struct Case {
        const char* name;
        const char* archive;
        stt::ArchiveLimits limits;
        std::string error; // empty: installed
    };
    // The valid archive holds 4 entries and 5,012 bytes.
    const Case cases[] = {
        { "exactly at both limits", "valid", { 5012, 4 }, "" },
        { "one byte more than allowed", "valid", { 5011, 4 }, "Parakeet archive unpacks to more than 5011 bytes" },
        { "one entry more than allowed", "valid", { 5012, 3 }, "Parakeet archive has more than 3 entries" },
        { "1 MiB of zeros", "bomb", { 64 << 10, 100 }, "Parakeet archive unpacks to more than 64 KiB" },
        { "34 entries", "many", { 1 << 30, 20 }, "Parakeet archive has more than 20 entries" },
        { "within the defaults", "bomb", {}, "" },
    };
    HttpServer server(std::map<std::string, HttpRoute> {});
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = archives.at(std::string(c.archive) + ".tar.gz");
        server.set_route(ARCHIVE_PATH, HttpRoute { bytes });
        const auto models = dir.path / std::to_string(index++) / "stt-model";
        dir.write(fs::relative(models / "ggml-base.bin", dir.path), "the previous model");
        stt::DownloadSettings settings { .parakeet_url = server.base + ARCHIVE_PATH, .parakeet_digest = sha256(bytes),
            .allow_loopback_http = true, .archive_limits = c.limits };
        const auto result = stt::download_parakeet(settings, models, {});
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_TRUE(fs::is_directory(*result));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(entries(models), std::set<std::string> { "ggml-base.bin" });
        }
        EXPECT_EQ(dir.read(fs::relative(models / "ggml-base.bin", dir.path)), "the previous model");
    }
}

TEST(SttDownload, ParakeetEdgeCases)
{
    TempDir dir;
    const auto archives = make_archives(dir);
    const std::string valid = archives.at("valid.tar.gz");
    HttpServer server(std::map<std::string, HttpRoute> {});
    const auto models = dir.path / "stt-model";
    stt::DownloadSettings settings { .parakeet_url = server.base + ARCHIVE_PATH, .parakeet_digest = sha256(valid),
        .allow_loopback_http = true };
    struct Case {
        const char* name;
        HttpRoute route;
        std::string error;
    };
    const Case cases[] = {
        { "404", HttpRoute { "gone", 404 }, "HTTP 404 Not Found downloading Parakeet model" },
        { "wrong digest", HttpRoute { valid + "x" },
            "Downloaded file failed integrity verification (expected " + sha256(valid) + ", got " + sha256(valid + "x") + ")" },
        { "cut mid-body", HttpRoute { valid, 200, {}, HttpRoute::Framing::Length, valid.size() / 2 }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_route(ARCHIVE_PATH, c.route);
        DownloadRecorder recorder;
        const auto result = stt::download_parakeet(settings, models, recorder.sink());
        ASSERT_FALSE(result);
        if (!c.error.empty()) {
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_EQ(entries(models), std::set<std::string> {});
        EXPECT_EQ(recorder.progress().front(), 0.0);
        EXPECT_NE(recorder.progress().back(), -1.0);
    }

    // No length: only the first and the last steps are reported.
    server.set_route(ARCHIVE_PATH, HttpRoute { valid, 200, {}, HttpRoute::Framing::Chunked });
    DownloadRecorder chunked;
    ASSERT_TRUE(stt::download_parakeet(settings, models, chunked.sink()));
    EXPECT_EQ(chunked.progress(), (std::vector<double> { 0.0, 0.92, 1.0, -1.0 }));

    // Installed: nothing is fetched again.
    const auto hits = server.hits().size();
    DownloadRecorder again;
    ASSERT_TRUE(stt::download_parakeet(settings, models, again.sink()));
    EXPECT_EQ(again.events, (std::vector<Json> { Json { { "progress", 1.0 }, { "skipped", true } }, "complete" }));
    EXPECT_EQ(server.hits().size(), hits);

    // Plain http is refused unless the test-only setting admits it.
    fs::remove_all(models / stt::PARAKEET_FOLDER);
    settings.allow_loopback_http = false;
    EXPECT_FALSE(stt::download_parakeet(settings, models, {}));
    EXPECT_EQ(server.hits().size(), hits);
    EXPECT_FALSE(fs::exists(models / stt::PARAKEET_FOLDER));
    EXPECT_FALSE(stt::download_parakeet(stt::DownloadSettings {}, models, {}));
}

TEST(SttDownload, ASecondDownloadOfTheSameModelIsRefusedAtOnce)
{
    TempDir dir;
    const std::string valid = make_archives(dir).at("valid.tar.gz");
    HttpServer server({ { ARCHIVE_PATH, HttpRoute { valid } } });
    const auto models = dir.path / "stt-model";
    const stt::DownloadSettings settings { .parakeet_url = server.base + ARCHIVE_PATH, .parakeet_digest = sha256(valid),
        .allow_loopback_http = true };
    // The first download waits in its first event until the second one has been answered.
    std::promise<void> started, answered;
    auto first = std::async(std::launch::async, [&] {
        stt::DownloadEvents events { [&, once = true](const Json&) mutable {
            if (!std::exchange(once, false))
                return;
            started.set_value();
            answered.get_future().wait();
        } };
        return stt::download_parakeet(settings, models, events);
    });
    started.get_future().wait();
    const auto second = stt::download_parakeet(settings, models, {});
    answered.set_value();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A download of the Parakeet model is already running");
    const auto result = first.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(stt::download_parakeet(settings, models, {}));
}

TEST(SttDownload, WhisperModelsByNameIntoTheModelFolderOnly)
{
    TempDir dir;
    const std::string model = "model bytes";
    HttpServer server({ { "/models/ggml-base.en.bin", HttpRoute { model } } });
    const auto models = dir.path / "stt-model";
    stt::DownloadSettings settings { .whisper_base = server.base + "/models/",
        .whisper_digests = { { "ggml-base.en.bin", sha256(model) }, { "ggml-tiny.bin", "" } }, .allow_loopback_http = true };
    const auto refused = [&](const std::string& dest, const std::string& name) {
        const auto result = stt::download_model(settings, models, dest, name, {});
        return result ? std::string("downloaded") : result.error();
    };
    fs::create_directories(models / "sub");
    fs::create_directory_symlink(models, dir.path / "link");
    EXPECT_EQ(refused(models.string(), "ggml-base.en.bin"), "Unsupported Whisper model");
    EXPECT_EQ(refused(models.string(), "ggml-huge"), "Unsupported Whisper model");
    EXPECT_EQ(refused(models.string(), "ggml-tiny"), "This build has no expected digest for ggml-tiny.bin");
    EXPECT_EQ(refused((models / "sub").string(), "ggml-base.en"), "Model destination must be the application STT model directory");
    EXPECT_EQ(refused("", "ggml-base.en"), "Model destination must be the application STT model directory");

    DownloadRecorder recorder;
    const auto result = stt::download_model(settings, models, (dir.path / "link").string(), "ggml-base.en", recorder.sink());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, fs::canonical(models) / "ggml-base.en.bin");
    EXPECT_EQ(dir.read("stt-model/ggml-base.en.bin"), model);
    EXPECT_EQ(recorder.progress().front(), 0.0);
    EXPECT_EQ(recorder.events.back(), "complete");
    EXPECT_FALSE(fs::exists(models / "ggml-base.en.bin.tmp"));

    // Verified in place: skipped. Changed on disk: fetched again.
    DownloadRecorder again;
    ASSERT_TRUE(stt::download_model(settings, models, models.string(), "ggml-base.en", again.sink()));
    EXPECT_EQ(again.events, (std::vector<Json> { Json { { "progress", 1.0 }, { "skipped", true } }, "complete" }));
    dir.write("stt-model/ggml-base.en.bin", "tampered");
    ASSERT_TRUE(stt::download_model(settings, models, models.string(), "ggml-base.en", {}));
    EXPECT_EQ(dir.read("stt-model/ggml-base.en.bin"), model);
    EXPECT_EQ(server.hits().size(), 2u);
}

TEST(SttDownload, TheBuildKnowsTheDigestsOfTenWhisperModelsAndOffersThoseWithTheirSizes)
{
    auto settings = stt::download_settings();
    settings.whisper_base = "https://models.invalid/";
    std::vector<std::string> offered;
    for (const auto& model : stt::whisper_models(settings))
        offered.push_back(model.model + " " + (model.bytes ? std::to_string(*model.bytes) : "?"));
    EXPECT_EQ(offered, (std::vector<std::string> { "ggml-tiny 77691713", "ggml-tiny.en 77704715", "ggml-base 147951465",
                           "ggml-base.en 147964211", "ggml-small 487601967", "ggml-small.en ?", "ggml-medium 1533763059",
                           "ggml-medium.en ?", "ggml-large-v3 3095033483", "ggml-large-v3-turbo 1624555275" }));
    auto digest = stt::whisper_model(settings, "ggml-base.en.bin");
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002");
    for (const char* name : { "ggml-large-v1.bin", "ggml-large-v2.bin" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(stt::whisper_model(settings, name).error(), std::string("This build has no expected digest for ") + name);
    }

    // Nothing to offer without an address; Parakeet needs both its address and its digest.
    settings.whisper_base.clear();
    EXPECT_TRUE(stt::whisper_models(settings).empty());
    struct Case {
        std::string url, digest;
        bool source;
    };
    for (const Case& c : { Case { "", "", false }, Case { "https://a.invalid/parakeet-v3-int8.tar.gz", "", false },
             Case { "", "ab", false }, Case { "https://a.invalid/parakeet-v3-int8.tar.gz", "ab", true } }) {
        SCOPED_TRACE(c.url + " " + c.digest);
        EXPECT_EQ(stt::has_parakeet_source({ .parakeet_url = c.url, .parakeet_digest = c.digest }), c.source);
    }
}

TEST(SttDownload, VerifiesDigestsIgnoringCase)
{
    TempDir dir;
    dir.write("file", "abc");
    const std::string digest = sha256("abc");
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(stt::verify_sha256(dir.path / "file", upper));
    EXPECT_EQ(stt::verify_sha256(dir.path / "file", std::string(64, '0')).error(),
        "Downloaded file failed integrity verification (expected " + std::string(64, '0') + ", got " + digest + ")");
    EXPECT_FALSE(stt::verify_sha256(dir.path / "missing", digest));
}
