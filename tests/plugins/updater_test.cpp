#include "plugins/updater.h"

#include "plugins/minisign.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <map>

namespace {

std::string base64(std::string_view bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A signing key made for the test, writing key and signature files as minisign does.
struct TestSigner {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

    TestSigner()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key, secret_key);
    }
    std::string key_file() const
    {
        return "untrusted comment: minisign public key\n"
            + base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key), sizeof public_key)) + "\n";
    }
    std::string sign_bytes(std::string_view message) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
            secret_key);
        return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
    }
    std::string signature_file(std::string_view file, bool prehashed = true,
        const std::string& trusted = "timestamp:1700000000\tfile:brambleyard") const
    {
        std::string signed_part(file);
        if (prehashed) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
            signed_part.assign(reinterpret_cast<const char*>(hash), sizeof hash);
        }
        const std::string signature = sign_bytes(signed_part);
        return "untrusted comment: signature from minisign secret key\n"
            + base64(std::string(prehashed ? "ED" : "Ed") + key_id + signature) + "\ntrusted comment: " + trusted + "\n"
            + base64(sign_bytes(signature + trusted)) + "\n";
    }
};

Result<void> verify(const std::string& key_file, const std::string& signature_file, std::string_view message)
{
    TRY(key, plugins::parse_minisign_key(key_file));
    TRY(signature, plugins::parse_minisign_signature(signature_file));
    return plugins::verify_minisign(key, signature, message);
}

TEST(Minisign, OnlyAnIntactSignatureOfTheRightKeyVerifies)
{
    const TestSigner signer;
    TestSigner other;
    other.key_id = "\x09\x09\x09\x09\x09\x09\x09\x09";
    const std::string file = "#!/bin/sh\necho new version\n";
    const std::string good = signer.signature_file(file);

    auto flip_signature_byte = [&] {
        auto lines = good;
        const auto start = lines.find('\n') + 1;
        auto decoded = *plugins::decode_base64(lines.substr(start, lines.find('\n', start) - start));
        decoded[20] ^= 0x01;
        return lines.substr(0, start) + base64(decoded) + lines.substr(lines.find('\n', start));
    };
    auto edit_trusted_comment = [&] {
        std::string edited = good;
        edited.replace(edited.find("file:brambleyard"), 16, "file:otherthing");
        return edited;
    };
    std::string other_key_same_id = other.key_file();
    {
        TestSigner impostor;
        other_key_same_id = impostor.key_file();
    }

    struct Case {
        const char* name;
        std::string key;
        std::string signature;
        std::string message;
        const char* error; // nullptr: verifies
    };
    const Case cases[] = {
        { "prehashed signature", signer.key_file(), good, file, nullptr },
        { "signature of the file itself", signer.key_file(), signer.signature_file(file, false), file, nullptr },
        { "key line alone", signer.key_file().substr(signer.key_file().find('\n') + 1), good, file, nullptr },
        { "CRLF line ends", signer.key_file(), [&] {
             std::string crlf;
             for (const char c : good)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(), file, nullptr },
        { "wrong key id", other.key_file(), good, file, "another key" },
        { "another key with the same id", other_key_same_id, good, file, "does not match" },
        { "file changed by one byte", signer.key_file(), good, "#!/bin/sh\necho new versioN\n", "does not match" },
        { "signature byte flipped", signer.key_file(), flip_signature_byte(), file, "does not match" },
        { "trusted comment edited", signer.key_file(), edit_trusted_comment(), file, "trusted comment" },
        { "truncated signature file", signer.key_file(), good.substr(0, good.size() / 2), file, "" },
        { "truncated key", signer.key_file().substr(0, 60), good, file, "" },
        { "empty signature", signer.key_file(), "", file, "" },
        { "not Base64", signer.key_file(), "untrusted comment: x\n!!!!\ntrusted comment: y\nAAAA\n", file, "Base64" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify(c.key, c.signature, c.message);
        if (!c.error) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        }
    }
}

TEST(Updater, VersionsCompareAsSemanticVersions)
{
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    const Case cases[] = {
        { "1.0.1", "1.0.1", 0 },
        { "1.0.2", "1.0.1", 1 },
        { "1.0.10", "1.0.9", 1 },
        { "1.1.0", "1.0.99", 1 },
        { "2.0.0", "10.0.0", -1 },
        { "v1.2.0", "1.2.0", 0 },
        { "1.0.1-beta.1", "1.0.1", -1 },
        { "1.0.1-beta.2", "1.0.1-beta.10", -1 },
        { "1.0.1-alpha", "1.0.1-beta", -1 },
        { "1.0.1-1", "1.0.1-alpha", -1 },
        { "1.0.1+build.5", "1.0.1", 0 },
        { "1.0", "1.0.1", std::nullopt },
        { "1.0.x", "1.0.1", std::nullopt },
        { "", "1.0.1", std::nullopt },
        { "1.0.1-", "1.0.1", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(plugins::compare_versions(c.a, c.b), c.order);
    }
}

TEST(Updater, InstallsOnlyAVerifiedNewerPackageOverTheExecutable)
{
    const TestSigner signer;
    const std::string package = "#!/bin/sh\necho 1.2.0\n";
    const std::string tampered = "#!/bin/sh\necho evil\n";
    auto manifest = [&](const std::string& version, const std::string& path, const std::string& signed_file) {
        return Json { { "version", version }, { "date", "2026-12-01T00:00:00Z" }, { "notes", "Fixes" },
            { "url", "PLACEHOLDER" + path }, { "signature", base64(signer.signature_file(signed_file)) } }
            .dump();
    };
    struct Case {
        const char* name;
        std::string version;
        std::string package_path;
        std::string served;        // bytes served at the package path
        std::string signed_bytes;  // bytes the signature is made over
        std::uint64_t cap;
        bool newer;
        const char* install_error; // nullptr: installed
    };
    const Case cases[] = {
        { "valid update", "1.2.0", "/pkg", package, package, 1 << 20, true, nullptr },
        { "same version", "1.0.1", "/pkg", package, package, 1 << 20, false, nullptr },
        { "older version", "0.9.0", "/pkg", package, package, 1 << 20, false, nullptr },
        { "package not the signed one", "1.2.0", "/pkg", tampered, package, 1 << 20, true, "does not match" },
        { "package over the cap", "1.2.0", "/pkg", package, package, 8, true, "larger than" },
        { "package missing", "1.2.0", "/gone", package, package, 1 << 20, true, "download failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto executable = dir.path / "brambleyard";
        dir.write("brambleyard", "old executable");
        std::string text = manifest(c.version, c.package_path, c.signed_bytes);
        HttpServer server(std::map<std::string, std::string> { { "/pkg", c.served } });
        text.replace(text.find("PLACEHOLDER"), 11, server.base);
        HttpServer endpoint(std::map<std::string, std::string> { { "/api/updater/latest.json", text } });

        plugins::UpdaterSettings settings;
        settings.endpoint = endpoint.base + "/api/updater/latest.json";
        settings.public_key = base64(signer.key_file());
        settings.max_package_bytes = c.cap;
        settings.allow_loopback_http = true;

        auto found = plugins::check_for_update(settings, "1.0.1", std::chrono::seconds(10));
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->has_value(), c.newer);
        if (!c.newer)
            continue;
        EXPECT_EQ(Json(plugins::update_info(**found)).dump(),
            Json({ { "version", c.version }, { "date", "2026-12-01T00:00:00Z" }, { "body", "Fixes" } }).dump());

        std::vector<std::string> events;
        std::uint64_t received = 0;
        plugins::DownloadProgress progress {
            [&](std::optional<std::uint64_t> length) { events.push_back("Started " + std::to_string(length.value_or(0))); },
            [&](std::uint64_t chunk) { received += chunk; },
            [&] { events.push_back("Finished"); },
        };
        if (!c.install_error) {
            // The download step alone writes nothing; its package installs the same file.
            auto downloaded = plugins::download_update(settings, **found, {});
            ASSERT_TRUE(downloaded) << downloaded.error();
            EXPECT_EQ(downloaded->version, c.version);
            EXPECT_EQ(dir.read("brambleyard"), "old executable");
            const auto elsewhere = dir.path / "copy" / "brambleyard";
            std::filesystem::create_directory(elsewhere.parent_path());
            ASSERT_TRUE(plugins::install_update(*downloaded, elsewhere));
            EXPECT_EQ(dir.read("copy/brambleyard"), package);
            std::filesystem::remove_all(elsewhere.parent_path());
            const auto missing = plugins::install_update(*downloaded, dir.path / "gone" / "brambleyard");
            EXPECT_FALSE(missing);
            EXPECT_FALSE(std::filesystem::exists(dir.path / "gone"));
        }
        const auto downloaded = plugins::download_update(settings, **found, progress);
        const auto installed = downloaded ? plugins::install_update(*downloaded, executable) : Result<void>(fail(downloaded.error()));
        if (!c.install_error) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(dir.read("brambleyard"), package);
            EXPECT_EQ(received, package.size());
            EXPECT_EQ(events, (std::vector<std::string> { "Started " + std::to_string(package.size()), "Finished" }));
            EXPECT_TRUE((std::filesystem::status(executable).permissions() & std::filesystem::perms::owner_exec)
                != std::filesystem::perms::none);
        } else {
            ASSERT_FALSE(installed);
            EXPECT_NE(installed.error().find(c.install_error), std::string::npos) << installed.error();
            EXPECT_EQ(dir.read("brambleyard"), "old executable");
            EXPECT_EQ(std::find(events.begin(), events.end(), "Finished"), events.end());
        }
        // Nothing is left beside the executable either way.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path))
            ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

TEST(Updater, RefusesPlainHttpAndAnUnconfiguredBuild)
{
    const HttpServer endpoint(std::map<std::string, std::string> { { "/m", R"({"version":"9.0.0","url":"x","signature":"y"})" } });
    plugins::UpdaterSettings settings;
    settings.public_key = "AAAA";
    struct Case {
        const char* name;
        std::string endpoint;
        bool loopback_http;
        const char* error;
    };
    const Case cases[] = {
        { "http without the test setting", endpoint.base + "/m", false, "must use https" },
        { "http to another host", "http://localhost:1/m", true, "must use https" },
        { "no endpoint", "", true, "not configured" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.endpoint = c.endpoint;
        settings.allow_loopback_http = c.loopback_http;
        const auto found = plugins::check_for_update(settings, "1.0.1", std::chrono::seconds(5));
        ASSERT_FALSE(found);
        EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
    }
    EXPECT_FALSE(plugins::builtin_updater_settings().allow_loopback_http);
}

} // namespace
