// Path, size and content rules of the indexing filter. Letter case is folded in ASCII only.
#include "memory/filter.h"

#include "core/base64.h"
#include "core/text.h"
#include "memory/lines.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace memory::indexer {

namespace {

constexpr std::array<std::string_view, 8> EXCLUDED_FOLDERS = {
    "node_modules", "build", ".next", "target", "vendor", "coverage", ".git", "dist",
};

// Private SSH keys by their default names; their ".pub" halves stay indexable.
constexpr std::array<std::string_view, 6> KEY_FILE_NAMES = {
    "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk",
};

// Files that hold logins or tokens by their well-known names.
constexpr std::array<std::string_view, 4> LOGIN_FILE_NAMES = { ".npmrc", ".netrc", ".pypirc", ".git-credentials" };

// Exact case: an AWS access key id, GitHub personal and fine-grained tokens, an OpenAI project
// key, Stripe live secret and restricted keys, Slack tokens, a GitLab personal token.
constexpr std::array<std::string_view, 10> TOKEN_PREFIXES = {
    "AKIA", "ghp_", "github_pat_", "sk-proj-", "sk_live_", "rk_live_", "xoxa-", "xoxb-", "xoxp-", "glpat-",
};

constexpr std::array<std::string_view, 5> SECRET_KEY_SUFFIXES = {
    "API_KEY", "ACCESS_TOKEN", "AUTH_TOKEN", "CLIENT_SECRET", "PRIVATE_KEY",
};

std::string lower_name(const std::filesystem::path& file_name)
{
    const std::string& raw = file_name.native();
    return text::is_valid_utf8(raw) ? text::lower_ascii(raw) : std::string();
}

std::string upper_ascii(std::string_view value)
{
    std::string upper(value);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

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

// Any PEM header line of a private key: "-----BEGIN " and, later on the same line,
// "PRIVATE KEY-----" (PKCS#8, RSA, EC, DSA, OpenSSH, encrypted), or a PGP private key block.
// Letter case is ignored; the content is searched in place, as every file read goes through here.
bool has_private_key_header(std::string_view content)
{
    static constexpr std::string_view DASHES = "-----";
    static constexpr std::string_view BEGIN = "-----BEGIN ";
    for (std::size_t at = content.find(DASHES); at != std::string_view::npos; at = content.find(DASHES, at + 1)) {
        if (!text::starts_with_ignoring_case(content.substr(at), BEGIN))
            continue;
        const std::size_t end = content.find('\n', at);
        const std::string_view line = content.substr(at + BEGIN.size(),
            end == std::string_view::npos ? std::string_view::npos : end - at - BEGIN.size());
        if (text::starts_with_ignoring_case(line, "PGP PRIVATE KEY BLOCK-----")
            || contains_ignoring_case(line, "PRIVATE KEY-----"))
            return true;
    }
    return false;
}

std::size_t byte_pair(std::string_view text, std::size_t at)
{
    return static_cast<std::size_t>(static_cast<unsigned char>(text[at])) << 8 | static_cast<unsigned char>(text[at + 1]);
}

// One pass for all the prefixes rather than a search for each. Every prefix is longer than two
// bytes, so a prefix starting anywhere puts its first or its second pair of bytes at an even
// position: only those are looked up, and only their hits are compared.
bool has_token_prefix(std::string_view content)
{
    static const std::array<std::uint8_t, 65536> PAIRS = [] {
        std::array<std::uint8_t, 65536> pairs {};
        for (std::string_view prefix : TOKEN_PREFIXES) {
            pairs[byte_pair(prefix, 0)] = 1;
            pairs[byte_pair(prefix, 1)] = 1;
        }
        return pairs;
    }();
    for (std::size_t at = 0; at + 1 < content.size(); at += 2) {
        if (!PAIRS[byte_pair(content, at)])
            continue;
        for (std::string_view prefix : TOKEN_PREFIXES)
            if (content.substr(at).starts_with(prefix) || (at > 0 && content.substr(at - 1).starts_with(prefix)))
                return true;
    }
    return false;
}

// ".env", "prod.env", ".env.local", ".env-staging", "app.env.example": every dotenv file, named
// after the environment in front or behind.
bool is_dotenv_name(std::string_view name)
{
    return name == ".env" || name.starts_with(".env.") || name.starts_with(".env-") || name.starts_with(".env_")
        || name.ends_with(".env") || contains(name, ".env.");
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

} // namespace

bool is_excluded_path(std::string_view relative_path, std::string_view file_name)
{
    // Compared in place: every walked file comes through here. Replacing invalid UTF-8 would
    // change no ASCII byte, so neither a "/" nor a folder name that could match.
    std::size_t start = 0;
    while (start <= relative_path.size()) {
        std::size_t end = relative_path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = relative_path.size();
        const std::string_view component = relative_path.substr(start, end - start);
        for (std::string_view folder : EXCLUDED_FOLDERS)
            if (text::equals_ignoring_case(component, folder))
                return true;
        start = end + 1;
    }
    if (!text::is_valid_utf8(file_name))
        return false;
    return (file_name.size() >= 5 && text::equals_ignoring_case(file_name.substr(file_name.size() - 5), ".lock"))
        || text::equals_ignoring_case(file_name, "package-lock.json");
}

bool is_too_large(std::uint64_t length, std::uint64_t max_file_bytes)
{
    return length > max_file_bytes;
}

bool is_binary(std::string_view bytes)
{
    return bytes.find('\0') != std::string_view::npos;
}

bool is_not_utf8(std::string_view bytes)
{
    return !text::is_valid_utf8(bytes);
}

bool is_sensitive_file(const std::filesystem::path& file_name, std::string_view content)
{
    const std::string name = lower_name(file_name);
    if (is_dotenv_name(name) || name.ends_with(".pem") || name.ends_with(".key") || name.ends_with(".ppk")
        || contains(name, "credentials") || contains(name, "secret"))
        return true;
    for (std::string_view key_name : KEY_FILE_NAMES)
        if (name == key_name)
            return true;
    for (std::string_view login_name : LOGIN_FILE_NAMES)
        if (name == login_name)
            return true;
    if (has_private_key_header(content) || has_private_key_body(content))
        return true;
    if (has_token_prefix(content))
        return true;
    return has_secret_assignment(content);
}

bool has_secret_assignment(std::string_view content)
{
    // Only a line's first "=" counts: the search goes from one "=" to the next line's, never
    // through every line.
    std::size_t line_start = 0;
    for (std::size_t equals = content.find('='); equals != std::string_view::npos;
         equals = content.find('=', line_start)) {
        if (const std::size_t before = content.rfind('\n', equals); before != std::string_view::npos && before >= line_start)
            line_start = before + 1;
        const std::size_t newline = content.find('\n', equals);
        std::string_view line = content.substr(line_start, newline == std::string_view::npos ? newline : newline - line_start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::size_t at = equals - line_start;
        line_start = newline == std::string_view::npos ? content.size() : newline + 1;
        std::string_view value = text::trim(line.substr(at + 1));
        while (!value.empty() && (value.front() == '\'' || value.front() == '"'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\'' || value.back() == '"'))
            value.remove_suffix(1);
        const std::string_view raw_key = text::trim(line.substr(0, at));
        if (value.size() < 20 || raw_key.size() < 7)
            continue;
        const std::string key = upper_ascii(raw_key);
        bool secret_key = false;
        for (std::string_view suffix : SECRET_KEY_SUFFIXES)
            secret_key = secret_key || key.ends_with(suffix);
        if (secret_key && !contains(value, "process.env") && !contains(value, "${"))
            return true;
    }
    return false;
}

} // namespace memory::indexer
