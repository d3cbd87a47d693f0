// Minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 hash) and public keys.
#pragma once

#include "core/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plugins {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

struct MinisignSignature {
    bool prehashed = false; // "ED": the signature covers the file's BLAKE2b-512 hash
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

// The text of a public-key file: an untrusted comment line, then the key line. A lone key line
// is accepted too.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Both the signature over `message` and the global signature over the trusted comment must hold.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view message);

// Standard Base64 with padding; an error for anything else.
Result<std::string> decode_base64(std::string_view text);

} // namespace plugins
