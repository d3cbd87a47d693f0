// Credential shapes in content: one table of token prefixes and shapes, scanned in one pass, the
// forms a private key takes, and the stand-ins that are no credential.
#include "memory/secrets.h"

#include "core/base64.h"
#include "core/text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace memory::secrets {

namespace {

// Character classes of the token bodies, one bit each, and the alphabets made of them.
enum : std::uint8_t {
    UPPER = 1, LOWER = 2, DIGIT = 4, HEX_LETTER = 8, DASH = 16 /* - _ */, BASE64_SIGN = 32 /* + / = */, DOT = 64,
};
constexpr std::uint8_t ALNUM = UPPER | LOWER | DIGIT;
constexpr std::uint8_t HEX = DIGIT | HEX_LETTER;
constexpr std::uint8_t CAPITALS = UPPER | DIGIT;
constexpr std::uint8_t URL_SAFE = ALNUM | DASH;
constexpr std::uint8_t BASE64 = ALNUM | BASE64_SIGN;
constexpr std::uint8_t URL_PATH = URL_SAFE | BASE64_SIGN;
constexpr std::uint8_t DOTTED = URL_SAFE | DOT;

constexpr std::array<std::uint8_t, 256> CHARACTER_CLASSES = [] {
    std::array<std::uint8_t, 256> classes {};
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] = UPPER | (c <= 'F' ? HEX_LETTER : 0);
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = LOWER | (c <= 'f' ? HEX_LETTER : 0);
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = DIGIT;
    classes['-'] = classes['_'] = DASH;
    classes['+'] = classes['/'] = classes['='] = BASE64_SIGN;
    classes['.'] = DOT;
    return classes;
}();

bool is_in(char c, std::uint8_t alphabet)
{
    return (CHARACTER_CLASSES[static_cast<unsigned char>(c)] & alphabet) != 0;
}

// How much of `text` from its start is of `alphabet`, counting no further than `enough`.
std::size_t run_of(std::string_view text, std::uint8_t alphabet, std::size_t enough)
{
    std::size_t length = 0;
    while (length < text.size() && length < enough && is_in(text[length], alphabet))
        ++length;
    return length;
}

enum class Start { Anywhere, Word /* no letter or digit before it */ };
enum class Shape {
    Token,       // the prefix, then at least `body` characters of its alphabet
    Jwt,         // a header and a payload, each a base64url JSON object, then a signature (maybe empty)
    PemHeader,   // the header line of a private key's PEM block
    PemInBase64, // a PEM block encoded whole in base64, as kubeconfig and CI variables hold keys
    PrivateJwk,  // a JSON Web Key with its private part
    UrlPassword, // "scheme://user:password@host"
};

struct TokenShape {
    std::string_view prefix; // exact letter case
    std::uint8_t body = 0;
    std::uint8_t alphabet = ALNUM;
    Start start = Start::Anywhere;
    Shape shape = Shape::Token;
};

// Credentials by their prefixes and shapes: tokens as their issuers publish them (cloud providers,
// code hosts, chat webhooks, package registries, AI providers, payment and other services), then
// private keys, JWTs and URLs. A short or common prefix needs a long body, and a word start, so
// that identifiers such as npm_config_cache stay indexable.
constexpr TokenShape TOKEN_SHAPES[] = {
    // Cloud providers.
    { "AKIA" }, // an AWS access key id
    { "ASIA", 16, CAPITALS, Start::Word },
    { "AIza", 30, URL_SAFE, Start::Word },
    { "ya29.", 30, URL_SAFE, Start::Word },
    { "GOCSPX-", 20, URL_SAFE },
    { "AccountKey=", 40, BASE64 },
    { "SharedAccessKey=", 40, BASE64 },
    { "LTAI", 16, ALNUM, Start::Word },
    { "dop_v1_", 40, HEX }, { "doo_v1_", 40, HEX }, { "dor_v1_", 40, HEX },
    { "HRKU-", 40, URL_SAFE },
    { "hvs.", 24, URL_SAFE, Start::Word }, { "hvb.", 24, URL_SAFE, Start::Word },
    { ".atlasv1.", 40, URL_SAFE },
    { "dapi", 32, HEX, Start::Word },
    { "pul-", 40, HEX, Start::Word },
    { "sbp_", 40, HEX, Start::Word },
    { "dp.pt.", 40, ALNUM },
    { "pscale_tkn_", 32, URL_SAFE }, { "pscale_pw_", 32, URL_SAFE }, { "pscale_oauth_", 32, URL_SAFE },
    { "fo1_", 40, URL_SAFE, Start::Word },
    // Code hosts.
    { "ghp_" }, { "github_pat_" },
    { "gho_", 30, ALNUM, Start::Word }, { "ghu_", 30, ALNUM, Start::Word }, { "ghs_", 30, ALNUM, Start::Word },
    { "ghr_", 30, ALNUM, Start::Word },
    { "glpat-" },
    { "gldt-", 20, URL_SAFE }, { "glptt-", 40, HEX }, { "glrt-", 20, URL_SAFE }, { "GR1348941", 20, URL_SAFE },
    { "glcbt-", 20, URL_SAFE }, { "glsoat-", 20, URL_SAFE }, { "glft-", 20, URL_SAFE }, { "glffct-", 20, URL_SAFE },
    { "glimt-", 25, URL_SAFE }, { "gloas-", 40, URL_SAFE }, { "glagent-", 40, URL_SAFE },
    { "ATBB", 32, ALNUM, Start::Word }, { "ATATT3", 100, URL_SAFE, Start::Word },
    { "hf_", 30, ALNUM, Start::Word }, { "api_org_", 30, ALNUM, Start::Word },
    // Chat tokens and webhooks.
    { "xoxa-" }, { "xoxb-" }, { "xoxp-" },
    { "xoxe-", 10, URL_SAFE }, { "xoxr-", 8, URL_SAFE }, { "xoxs-", 8, URL_SAFE }, { "xoxo-", 8, URL_SAFE },
    { "xapp-", 20, URL_SAFE },
    { "hooks.slack.com/services/", 20, URL_PATH }, { "hooks.slack.com/workflows/", 20, URL_PATH },
    { "hooks.slack.com/triggers/", 20, URL_PATH },
    { "discord.com/api/webhooks/", 20, URL_PATH }, { "discordapp.com/api/webhooks/", 20, URL_PATH },
    { ".webhook.office.com/webhookb2/", 20, URL_PATH },
    { "SG.", 60, DOTTED, Start::Word },
    { "xkeysib-", 64, URL_SAFE },
    // Package registries.
    { "npm_", 36, ALNUM, Start::Word },
    { "pypi-AgEIcHlwaS5vcmc", 50, URL_SAFE }, { "pypi-AgENdGVzdC5weXBpLm9yZw", 50, URL_SAFE },
    { "rubygems_", 48, HEX },
    { "dckr_pat_", 20, URL_SAFE }, { "dckr_oat_", 20, URL_SAFE },
    { "CLOJARS_", 60, ALNUM },
    { "AKCp", 60, ALNUM, Start::Word },
    { "oy2", 43, ALNUM, Start::Word },
    { "shpat_", 32, HEX }, { "shpss_", 32, HEX }, { "shpca_", 32, HEX }, { "shppa_", 32, HEX },
    // AI providers.
    { "sk-proj-" },
    { "sk-ant-", 20, URL_SAFE }, { "sk-svcacct-", 20, URL_SAFE }, { "sk-admin-", 20, URL_SAFE },
    { "sk-or-v1-", 40, HEX },
    { "sk-", 32, ALNUM, Start::Word }, // earlier OpenAI keys, and others' in the same form
    { "T3BlbkFJ", 20, ALNUM },         // the marker inside OpenAI keys
    { "gsk_", 40, ALNUM, Start::Word }, { "pplx-", 40, ALNUM }, { "xai-", 60, ALNUM, Start::Word },
    { "r8_", 30, ALNUM, Start::Word }, { "lsv2_pt_", 30, URL_SAFE }, { "lsv2_sk_", 30, URL_SAFE },
    { "nvapi-", 40, URL_SAFE },
    // Payment and other services.
    { "sk_live_" }, { "rk_live_" },
    { "sk_test_", 20, ALNUM }, { "rk_test_", 20, ALNUM }, { "whsec_", 24, ALNUM },
    { "sq0atp-", 22, URL_SAFE }, { "sq0csp-", 40, URL_SAFE },
    { "access_token$production$", 16, ALNUM },
    { "lin_api_", 40, ALNUM }, { "ntn_", 40, ALNUM, Start::Word }, { "secret_", 43, ALNUM, Start::Word },
    { "PMAK-", 24, URL_SAFE }, { "dt0c01.", 24, ALNUM }, { "NRAK-", 27, ALNUM },
    { "sntrys_eyJ", 50, BASE64 }, { "sntryu_", 64, HEX }, { "glc_eyJ", 30, BASE64 }, { "glsa_", 32, ALNUM },
    { "ops_eyJ", 100, BASE64 },
    // Private keys and key files.
    { "AGE-SECRET-KEY-1", 50, CAPITALS },
    { "RWRTY0Iy", 40, BASE64, Start::Word }, // a minisign secret key, encrypted ("EdScB2")
    { "RWQAAEIy", 40, BASE64, Start::Word }, // the same, unencrypted
    { "PuTTY-User-Key-File-" },
    { "eyJ", 10, URL_SAFE, Start::Word, Shape::Jwt },
    { "-----", 0, ALNUM, Start::Anywhere, Shape::PemHeader },
    { "LS0tLS1CRUdJTi", 0, BASE64, Start::Anywhere, Shape::PemInBase64 }, // "-----BEGIN " in base64
    { "\"kty\"", 0, ALNUM, Start::Anywhere, Shape::PrivateJwk },
    { "://", 0, ALNUM, Start::Anywhere, Shape::UrlPassword },
};

constexpr bool prefixes_are_long_enough()
{
    for (const TokenShape& shape : TOKEN_SHAPES)
        if (shape.prefix.size() < 3)
            return false;
    return true;
}
static_assert(prefixes_are_long_enough(), "the scan finds a prefix by one of two neighbouring byte pairs");
static_assert(std::size(TOKEN_SHAPES) < 128, "each row takes at most two of the 255 slots of byte pairs");

// What documentation and samples put in a credential's place, in lower case: parts of a text,
// then whole words.
constexpr std::string_view PLACEHOLDER_PARTS[] = {
    "changeme", "change_me", "change-me", "example", "sample", "placeholder", "redacted", "replace", "dummy",
    "your", "xxxx", "****", "....",
};
constexpr std::string_view PLACEHOLDER_WORDS[] = {
    "password", "passwd", "pass", "secret", "string", "undefined", "required", "optional", "default", "hidden",
    "masked", "none", "null",
};

bool contains(std::string_view text, std::string_view part)
{
    // memmem skips ahead; find() stops at every byte equal to the first of `part`.
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

// Whether `text` holds `part` (upper case), ASCII letters compared without regard to case.
bool contains_ignoring_case(std::string_view text, std::string_view part)
{
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (text::starts_with_ignoring_case(text.substr(at), part))
            return true;
    return false;
}

std::size_t byte_pair(std::string_view text, std::size_t at)
{
    return static_cast<std::size_t>(static_cast<unsigned char>(text[at])) << 8
        | static_cast<unsigned char>(text[at + 1]);
}

// A loop, not memcmp: the prefixes are short and most compare unequal at their first bytes.
bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (text[at + i] != prefix[i])
            return false;
    return true;
}

bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

// Whether a PEM header line of a private key starts at `at`: "-----BEGIN " and, later on the same
// line, "PRIVATE KEY-----" (PKCS#8, RSA, EC, DSA, OpenSSH, encrypted), or a PGP private key block.
// Letter case is ignored.
bool is_private_key_header_at(std::string_view content, std::size_t at)
{
    static constexpr std::string_view BEGIN = "-----BEGIN ";
    if (!text::starts_with_ignoring_case(content.substr(at), BEGIN))
        return false;
    const std::size_t end = content.find('\n', at);
    const std::string_view line = content.substr(at + BEGIN.size(),
        end == std::string_view::npos ? std::string_view::npos : end - at - BEGIN.size());
    return text::starts_with_ignoring_case(line, "PGP PRIVATE KEY BLOCK-----")
        || contains_ignoring_case(line, "PRIVATE KEY-----");
}

// Whether DER bytes begin as a private key does: SEQUENCE { INTEGER 0 or 1, then an INTEGER
// (PKCS#1 RSA, DSA), a SEQUENCE (PKCS#8) or an OCTET STRING (SEC1 EC) }, or as an encrypted
// PKCS#8 key, whose algorithm is a PKCS#5 or PKCS#12 password scheme. Public keys and
// certificates begin with a SEQUENCE or a longer INTEGER instead.
bool begins_private_key(std::string_view der)
{
    const auto byte = [&](std::size_t i) { return i < der.size() ? static_cast<unsigned char>(der[i]) : 0x100u; };
    if (byte(0) != 0x30)
        return false;
    std::size_t at = 2;
    if (byte(1) >= 0x81 && byte(1) <= 0x83)
        at += byte(1) - 0x80;
    else if (byte(1) >= 0x80)
        return false;
    if (byte(at) == 0x02 && byte(at + 1) == 0x01 && byte(at + 2) <= 1) {
        const unsigned next = byte(at + 3);
        return next == 0x02 || next == 0x30 || (next == 0x04 && byte(at + 2) == 1);
    }
    // EncryptedPrivateKeyInfo: SEQUENCE { SEQUENCE { OID 1.2.840.113549.1.5.x or .1.12.1.x
    if (byte(at) != 0x30)
        return false;
    at += byte(at + 1) == 0x81 ? 3 : byte(at + 1) == 0x82 ? 4 : 2;
    if (byte(at) != 0x06 || byte(at + 1) < 9 || byte(at + 1) > 10)
        return false;
    at += 2;
    static constexpr unsigned char PKCS[] = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01 };
    for (std::size_t i = 0; i < sizeof PKCS; ++i)
        if (byte(at + i) != PKCS[i])
            return false;
    const unsigned family = byte(at + sizeof PKCS);
    return family == 0x05 || (family == 0x0C && byte(at + sizeof PKCS + 1) == 0x01);
}

// A private key's base64 body without its PEM header, as configuration files hold one under
// any key name ("private_key: MIIEvQ...", "signing_key: |"). A key's first body line is 64
// characters long (an Ed25519 key in all), so shorter runs are left alone; a run counts from
// its first character, as keys are not embedded in other base64.
bool has_private_key_body(std::string_view content)
{
    static constexpr std::size_t SHORTEST = 64;
    static constexpr std::string_view OPENSSH = "openssh-key-v1";
    // Every run of SHORTEST or more covers the last byte of any SHORTEST bytes it starts in, so
    // one look there skips them all when that byte is no base64; `at` always follows a byte that
    // is none (or starts the content), so no run begins before it.
    std::size_t at = 0;
    while (at + SHORTEST <= content.size()) {
        const std::size_t probe = at + SHORTEST - 1;
        if (!base64::is_symbol(content[probe])) {
            at = probe + 1;
            continue;
        }
        std::size_t start = probe;
        while (start > at && base64::is_symbol(content[start - 1]))
            --start;
        std::size_t end = probe + 1;
        while (end < content.size() && base64::is_symbol(content[end]))
            ++end;
        // In a quoted string the body may follow an escaped line break ("...\nMIIE"), whose
        // letter would shift every group.
        if (start > 0 && content[start - 1] == '\\')
            ++start;
        if (end - start >= SHORTEST)
            if (auto head = base64::decode(content.substr(start, 32)))
                if (head->starts_with(OPENSSH) || begins_private_key(*head))
                    return true;
        at = end + 1;
    }
    return false;
}


// A JSON Web Key's private part, in a content with "kty": a "d" member holding a value.
bool has_private_json_web_key(std::string_view content)
{
    static constexpr std::string_view MEMBER = "\"d\"";
    for (std::size_t at = content.find(MEMBER); at != std::string_view::npos; at = content.find(MEMBER, at + 1)) {
        std::size_t value = at + MEMBER.size();
        while (value < content.size() && (content[value] == ' ' || content[value] == '\t'))
            ++value;
        if (value >= content.size() || content[value] != ':')
            continue;
        value = content.find_first_not_of(" \t", value + 1);
        if (value != std::string_view::npos && content[value] == '"'
            && run_of(content.substr(value + 1), URL_SAFE, 20) == 20)
            return true;
    }
    return false;
}

// "scheme://user:password@host", the password neither empty, a placeholder, a template, nor the
// user's name again (postgres://postgres:postgres@db: a local default), on a host that is no
// documentation's example. `at` is where "://" is.
bool has_url_password(std::string_view content, std::size_t at)
{
    std::size_t scheme = at;
    while (scheme > 0 && at - scheme < 32 && (is_in(content[scheme - 1], ALNUM | DOT) || content[scheme - 1] == '+'
               || content[scheme - 1] == '-'))
        --scheme;
    if (at - scheme < 2 || !is_in(content[scheme], UPPER | LOWER))
        return false;
    // The authority ends at the path, the query, the fragment or the text the URL stands in.
    const std::size_t from = at + 3;
    std::size_t end = from;
    std::size_t last_at = std::string_view::npos;
    for (; end < content.size() && end - from < 512; ++end) {
        const char c = content[end];
        if (static_cast<unsigned char>(c) <= ' ' || is_quote(c)
            || std::string_view("/?#<>()[]\\").find(c) != std::string_view::npos)
            break;
        if (c == '@')
            last_at = end;
    }
    if (last_at == std::string_view::npos || last_at + 1 == end
        || contains(content.substr(last_at, end - last_at), "example"))
        return false;
    const std::string_view user_info = content.substr(from, last_at - from);
    const std::size_t colon = user_info.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view user = user_info.substr(0, colon);
    const std::string_view password = user_info.substr(colon + 1);
    // A second ":" is no password's: user info holds one only percent-encoded (cvs's ":pserver:").
    return !password.empty() && password != user && password.find(':') == std::string_view::npos
        && !is_placeholder(password) && !is_template(password);
}

// After a JWT's "eyJ": the rest of its header, ".", a payload that also starts "eyJ", and "."
// before the signature, which an unsigned token leaves empty.
bool is_jwt_rest(std::string_view rest)
{
    static constexpr std::size_t LONGEST = 65536;
    const std::size_t header = run_of(rest, URL_SAFE, LONGEST);
    if (header < 10 || header >= rest.size() || rest[header] != '.' || !rest.substr(header + 1).starts_with("eyJ"))
        return false;
    const std::string_view payload = rest.substr(header + 4);
    const std::size_t length = run_of(payload, URL_SAFE, LONGEST);
    return length >= 10 && length < payload.size() && payload[length] == '.';
}

// A PEM block in base64: its first 64 symbols decode to 48 bytes, which hold any header line.
bool is_pem_in_base64(std::string_view encoded)
{
    std::size_t length = 0;
    while (length < encoded.size() && length < 64 && base64::is_symbol(encoded[length]))
        ++length;
    auto decoded = base64::decode(encoded.substr(0, length - length % 4));
    return decoded && is_private_key_header_at(*decoded, 0);
}

bool has_shape_at(std::string_view content, std::size_t at, const TokenShape& shape)
{
    if (shape.start == Start::Word && at > 0 && is_in(content[at - 1], ALNUM))
        return false;
    const std::string_view rest = content.substr(at + shape.prefix.size());
    switch (shape.shape) {
    case Shape::Token:
        return run_of(rest, shape.alphabet, shape.body) == shape.body;
    case Shape::Jwt:
        return is_jwt_rest(rest);
    case Shape::PemHeader:
        return is_private_key_header_at(content, at);
    case Shape::PemInBase64:
        return is_pem_in_base64(content.substr(at));
    case Shape::PrivateJwk:
        return has_private_json_web_key(content);
    case Shape::UrlPassword:
        return has_url_password(content, at);
    }
    return false;
}

// How often a byte pair turns up in text, roughly: by how often its letters do in English words,
// and code's separators and blanks among them.
int commonness(std::string_view pair)
{
    static constexpr std::string_view LETTERS = "etaoinsrhldcumfpgwybvkxjqz";
    const auto of = [](char c) -> int {
        if (const std::size_t rank = LETTERS.find(c); rank != std::string_view::npos)
            return 26 - static_cast<int>(rank);
        return std::string_view("_/.- ").find(c) != std::string_view::npos ? 16 : 2;
    };
    return of(pair[0]) + of(pair[1]);
}

// Where in a prefix its two looked-up pairs start: the two neighbouring pairs that turn up least.
std::size_t looked_up_at(std::string_view prefix)
{
    std::size_t best = 0;
    for (std::size_t at = 1; at + 3 <= prefix.size(); ++at)
        if (commonness(prefix.substr(at, 2)) + commonness(prefix.substr(at + 1, 2))
            < commonness(prefix.substr(best, 2)) + commonness(prefix.substr(best + 1, 2)))
            best = at;
    return best;
}

// The rows whose prefix has a byte pair, by the pair: the pair's slot, then the rows in it with
// where the pair stands in their prefix.
struct PrefixIndex {
    struct Entry {
        std::uint8_t row;
        std::uint8_t offset;
    };
    // One bit per pair, set when a prefix has it: an eighth of the slots' size, so the scan's
    // look-ups stay in the processor's nearest cache.
    std::array<std::uint64_t, 1024> present {};
    std::array<std::uint8_t, 65536> slots {};
    std::vector<std::vector<Entry>> entries { {} }; // by slot; slot 0 is no pair's
};

const PrefixIndex& prefix_index()
{
    static const PrefixIndex index = [] {
        PrefixIndex built;
        for (std::size_t row = 0; row < std::size(TOKEN_SHAPES); ++row) {
            const std::string_view prefix = TOKEN_SHAPES[row].prefix;
            const std::size_t first = looked_up_at(prefix);
            for (std::size_t offset = first; offset < first + 2; ++offset) {
                const std::size_t pair = byte_pair(prefix, offset);
                built.present[pair / 64] |= std::uint64_t(1) << (pair % 64);
                std::uint8_t& slot = built.slots[pair];
                if (slot == 0) {
                    slot = static_cast<std::uint8_t>(built.entries.size());
                    built.entries.emplace_back();
                }
                built.entries[slot].push_back({ static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(offset) });
            }
        }
        return built;
    }();
    return index;
}

// Whether a row of a pair found at `at` has its prefix and shape there; apart from the scan's loop,
// which it would crowd out of the registers.
[[gnu::noinline]] bool has_token_at(std::string_view content, std::size_t at,
    const std::vector<PrefixIndex::Entry>& rows)
{
    for (const PrefixIndex::Entry& entry : rows) {
        if (entry.offset > at)
            continue;
        const std::size_t start = at - entry.offset;
        const TokenShape& shape = TOKEN_SHAPES[entry.row];
        if (starts_with_at(content, start, shape.prefix) && has_shape_at(content, start, shape))
            return true;
    }
    return false;
}

} // namespace

// A key's DER body, which no prefix marks, has a scan of its own; every other shape is found in
// one pass rather than a search for each. Every prefix is longer than two bytes, so of any two
// neighbouring pairs of its bytes one stands at an even position wherever the prefix starts: only
// those positions are looked up, each prefix by its two least common neighbouring pairs, and only
// the rows of a pair found are compared.
bool has_credential(std::string_view content)
{
    if (has_private_key_body(content))
        return true;
    const PrefixIndex& index = prefix_index();
    const std::uint64_t* present = index.present.data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    for (std::size_t at = 0; at + 1 < content.size(); at += 2) {
        const std::size_t pair = std::size_t(bytes[at]) << 8 | bytes[at + 1];
        if ((present[pair / 64] >> (pair % 64) & 1) != 0 && has_token_at(content, at, index.entries[index.slots[pair]]))
            return true;
    }
    return false;
}

bool is_placeholder(std::string_view value)
{
    if (value.find_first_not_of(value.front()) == std::string_view::npos)
        return true;
    const std::string lower = text::lower_ascii(value);
    for (std::string_view word : PLACEHOLDER_WORDS)
        if (lower == word)
            return true;
    for (std::string_view part : PLACEHOLDER_PARTS)
        if (contains(lower, part))
            return true;
    return false;
}

bool is_template(std::string_view value)
{
    return value.front() == '$' || value.find_first_of("{}<>") != std::string_view::npos || contains(value, "%s")
        || contains(value, "process.env") || contains(value, "os.environ");
}

} // namespace memory::secrets
