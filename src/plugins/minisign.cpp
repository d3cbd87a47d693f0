// Minisign verification with libsodium. Only what verifying needs: no key files with secrets.
#include "plugins/minisign.h"

#include "core/text.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace plugins {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
constexpr std::string_view TRUSTED = "trusted comment: ";

// The lines of a key or signature file, without the empty lines that end it.
std::vector<std::string_view> file_lines(std::string_view text)
{
    std::vector<std::string_view> lines = text::split_lines(text);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

bool sodium_ready()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Result<std::string> decode_base64(std::string_view text)
{
    if (!sodium_ready())
        return fail("libsodium could not start");
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
            nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return fail("not valid Base64");
    bytes.resize(length);
    return bytes;
}

Result<MinisignKey> parse_minisign_key(std::string_view text)
{
    auto lines = file_lines(text);
    if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED))
        lines.erase(lines.begin());
    if (lines.size() != 1)
        return fail("the public key is not a minisign public key");
    TRY(bytes, decode_base64(lines[0]));
    if (bytes.size() != 2 + 8 + 32 || bytes.compare(0, 2, "Ed") != 0)
        return fail("the public key is not a minisign Ed25519 key");
    MinisignKey key;
    std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text)
{
    const auto lines = file_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED))
        return fail("the signature is not a minisign signature");
    TRY(bytes, decode_base64(lines[1]));
    if (bytes.size() != 2 + 8 + 64 || (bytes.compare(0, 2, "Ed") != 0 && bytes.compare(0, 2, "ED") != 0))
        return fail("the signature uses an unknown algorithm");
    TRY(global, decode_base64(lines[3]));
    if (global.size() != 64)
        return fail("the signature's global signature is malformed");
    MinisignSignature signature;
    signature.prehashed = bytes[1] == 'D';
    std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(signature.signature.data(), bytes.data() + 10, 64);
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    std::memcpy(signature.global_signature.data(), global.data(), 64);
    return signature;
}

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view message)
{
    if (!sodium_ready())
        return fail("libsodium could not start");
    if (key.key_id != signature.key_id)
        return fail("the signature was made with another key");
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t length = message.size();
    unsigned char hash[crypto_generichash_BYTES_MAX];
    if (signature.prehashed) {
        if (crypto_generichash(hash, sizeof hash, data, length, nullptr, 0) != 0)
            return fail("the file could not be hashed");
        data = hash;
        length = sizeof hash;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), data, length, key.key.data()) != 0)
        return fail("the signature does not match the file");
    // The trusted comment is signed together with the signature itself.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
            reinterpret_cast<const unsigned char*>(global.data()), global.size(), key.key.data())
        != 0)
        return fail("the signature's trusted comment has been altered");
    return {};
}

} // namespace plugins
