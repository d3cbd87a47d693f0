// Path, size and content rules of the indexing filter. Letter case is folded in ASCII only. A file
// that holds a credential is kept out whole: by its name, a private key or a token in it (the
// shapes are in secrets.cpp), or a credential-named key assigned a value.
#include "memory/filter.h"

#include "core/text.h"
#include "ignore/names.h"
#include "memory/parser.h"
#include "memory/secrets.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace memory::indexer {

namespace {

// Where a credential file's name holds the text of its row.
enum class NamePart { Whole, Start, End, Within };

struct CredentialFile {
    std::string_view name; // lower case
    NamePart part;
    // When given, the file holds credentials only with this in its content (a container
    // tool's config.json keeps its logins under "auths").
    std::string_view marker = {};
};

// Files that hold credentials by their names.
constexpr CredentialFile CREDENTIAL_FILES[] = {
    // Every dotenv file, named after its environment in front or behind: ".env", "prod.env",
    // ".env.local", ".env-staging", "app.env.example".
    { ".env", NamePart::End }, { ".env.", NamePart::Within }, { ".env-", NamePart::Start },
    { ".env_", NamePart::Start },
    { ".pem", NamePart::End }, { ".key", NamePart::End }, { ".ppk", NamePart::End },
    { "credentials", NamePart::Within }, { "secret", NamePart::Within },
    // Private SSH keys by their default names; their ".pub" halves stay indexable.
    { "id_rsa", NamePart::Whole }, { "id_dsa", NamePart::Whole }, { "id_ecdsa", NamePart::Whole },
    { "id_ed25519", NamePart::Whole }, { "id_ecdsa_sk", NamePart::Whole }, { "id_ed25519_sk", NamePart::Whole },
    // Logins and tokens of tools.
    { ".npmrc", NamePart::Whole }, { ".netrc", NamePart::Whole }, { "_netrc", NamePart::Whole },
    { ".pypirc", NamePart::Whole }, { ".git-credentials", NamePart::Whole }, { ".pgpass", NamePart::Whole },
    { ".my.cnf", NamePart::Whole }, { ".htpasswd", NamePart::Whole }, { ".dockercfg", NamePart::Whole },
    { ".vault-token", NamePart::Whole }, { ".s3cfg", NamePart::Whole }, { ".terraformrc", NamePart::Whole },
    { "config.json", NamePart::Whole, "\"auths\"" }, { "auth.json", NamePart::Whole, "\"auths\"" },
    // Infrastructure state: every resource's attributes, passwords among them, in clear.
    { ".tfstate", NamePart::End }, { ".tfstate.backup", NamePart::End },
};

// A credential assignment: a key that names a credential, then "=" or ":" (also ":=", "=>" and
// make's "?="), then its value. The key is the last word before the sign, its quotes or bracket
// passed over, lower-cased with "_", "-" and "." dropped; it names a credential when it ends as a
// row below does (DB_PASSWORD, clientSecret, x-api-key, app.secret_key, MYAPI_KEY). What counts
// as a value:
// - the text between the quotes that follow; or, in configuration and text, the bare word there
//   (up to a blank, ",", ";" or "&"). In source code a bare word is an expression or a type
//   (password = request.form["password"], token: string), never a value;
// - at least the row's shortest length (passwords are short, tokens and keys are not), all of it
//   visible ASCII: a value holding a blank is prose ("Enter your password"), one in another script
//   a translated label, and so is a capitalised word given as a password ("Passwort"), or a
//   field's name ending as the key does (CHALLENGE_PASSWORD: "challengePassword");
// - neither a placeholder (changeme, <your-key>, xxxxxx), a template or a variable
//   (${DB_PASSWORD}, {{ .Values.token }}, $TOKEN), nor a reference to a value kept elsewhere
//   (os.environ["X"], settings.api.key, OPENAI_API_KEY, /run/secrets/token, a URL).
// An Authorization value may begin with its scheme ("Bearer ").
enum class KeyKind { Password, Secret, Authorization /* the value may start with its scheme */ };

struct SecretKey {
    std::string_view ending;
    KeyKind kind;
    std::size_t shortest;
};

constexpr SecretKey SECRET_KEYS[] = {
    { "password", KeyKind::Password, 6 }, { "passwd", KeyKind::Password, 6 }, { "passphrase", KeyKind::Password, 6 },
    { "secret", KeyKind::Secret, 20 }, { "token", KeyKind::Secret, 20 }, { "apikey", KeyKind::Secret, 20 },
    { "accesskey", KeyKind::Secret, 20 }, { "secretkey", KeyKind::Secret, 20 }, { "privatekey", KeyKind::Secret, 20 },
    { "signingkey", KeyKind::Secret, 20 }, { "encryptionkey", KeyKind::Secret, 20 },
    { "masterkey", KeyKind::Secret, 20 }, { "sessionkey", KeyKind::Secret, 20 }, { "authkey", KeyKind::Secret, 20 },
    { "authorization", KeyKind::Authorization, 20 },
};

constexpr std::string_view AUTHORIZATION_SCHEMES[] = { "bearer ", "basic ", "token ", "bot " };

bool is_letter_or_digit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string lower_name(const std::filesystem::path& file_name)
{
    const std::string& raw = file_name.native();
    return text::is_valid_utf8(raw) ? text::lower_ascii(raw) : std::string();
}

bool contains(std::string_view text, std::string_view part)
{
    // memmem skips ahead; find() stops at every byte equal to the first of `part`.
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

bool is_credential_file(std::string_view name, std::string_view content)
{
    for (const CredentialFile& file : CREDENTIAL_FILES) {
        const bool named = file.part == NamePart::Whole ? name == file.name
            : file.part == NamePart::Start              ? name.starts_with(file.name)
            : file.part == NamePart::End                ? name.ends_with(file.name)
                                                        : contains(name, file.name);
        if (named && (file.marker.empty() || contains(content, file.marker)))
            return true;
    }
    return false;
}

bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

enum class Quoted { No, Yes };

// A member chain, an environment variable's name, a path or a URL; unquoted also a call or an
// index (getenv("X")), a variable, a YAML tag, anchor or alias (!vault, *default).
bool is_reference(std::string_view value, Quoted quoted)
{
    if (quoted == Quoted::No
        && (value.find_first_of("()[]") != std::string_view::npos
            || std::string_view("%!&*@").find(value.front()) != std::string_view::npos))
        return true;
    if (value.starts_with('/') || value.starts_with("./") || value.starts_with("../") || value.starts_with("~/")
        || contains(value, "://"))
        return true;
    const bool member_chain = value.find('.') != std::string_view::npos
        && value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_.") == std::string_view::npos;
    const bool variable_name = value.front() >= 'A' && value.front() <= 'Z' && value.find('_') != std::string_view::npos
        && value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string_view::npos;
    return member_chain || variable_name;
}

// "Password", "Passwort": a form's label, not a password.
bool is_capitalised_word(std::string_view value)
{
    if (value.front() < 'A' || value.front() > 'Z')
        return false;
    for (char c : value.substr(1))
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

// A field's name given as the value: "challengePassword", "access_token", "_PrivateKey" end as
// the key does once lower-cased with "_", "-" and "." dropped.
bool names_the_key(std::string_view value, const SecretKey& key)
{
    std::size_t matched = 0;
    for (std::size_t at = value.size(); at > 0 && matched < key.ending.size(); --at) {
        char c = value[at - 1];
        if (c == '_' || c == '-' || c == '.')
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != key.ending[key.ending.size() - 1 - matched])
            return false;
        ++matched;
    }
    return matched == key.ending.size();
}

bool is_credential_value(std::string_view value, const SecretKey& key, Quoted quoted)
{
    if (value.size() < key.shortest)
        return false;
    for (char c : value)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    if ((key.kind == KeyKind::Password && is_capitalised_word(value)) || names_the_key(value, key))
        return false;
    return !secrets::is_placeholder(value) && !secrets::is_template(value) && !is_reference(value, quoted);
}

// The credential key whose name ends at `end`, where an "=" or ":" stands: spaces, make's "?"
// and the quotes or bracket around a key ("api_key":, ['token'] =) are passed over; nothing when
// the key's last word names no credential.
const SecretKey* secret_key_before(std::string_view content, std::size_t end)
{
    const auto skip_blanks = [&] {
        while (end > 0 && (content[end - 1] == ' ' || content[end - 1] == '\t'))
            --end;
    };
    skip_blanks();
    if (end > 0 && content[end - 1] == '?') {
        --end;
        skip_blanks();
    }
    for (int i = 0; i < 2 && end > 0 && (is_quote(content[end - 1]) || content[end - 1] == ']'); ++i)
        --end;
    // The letters and digits of the key's last word, lower-cased, last first.
    char reversed[64];
    std::size_t length = 0;
    for (std::size_t at = end; at > 0 && end - at < 128 && length < sizeof reversed; --at) {
        const char c = content[at - 1];
        if (!is_letter_or_digit(c) && c != '_' && c != '-' && c != '.')
            break;
        if (is_letter_or_digit(c))
            reversed[length++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const SecretKey& key : SECRET_KEYS) {
        if (key.ending.size() > length)
            continue;
        std::size_t i = 0;
        while (i < key.ending.size() && reversed[i] == key.ending[key.ending.size() - 1 - i])
            ++i;
        if (i == key.ending.size())
            return &key;
    }
    return nullptr;
}

bool ends_bare_value(char c)
{
    return static_cast<unsigned char>(c) <= ' ' || is_quote(c) || c == ',' || c == ';' || c == '&';
}

// Whether the value after a sign (from `at`) is a credential.
bool has_credential_value(std::string_view content, std::size_t at, const SecretKey& key, BareWords bare)
{
    static constexpr std::size_t LONGEST = 1024;
    const auto skip_blanks = [&] {
        while (at < content.size() && (content[at] == ' ' || content[at] == '\t'))
            ++at;
    };
    const auto skip_scheme = [&] {
        if (key.kind != KeyKind::Authorization)
            return;
        for (std::string_view scheme : AUTHORIZATION_SCHEMES)
            if (text::starts_with_ignoring_case(content.substr(at), scheme)) {
                at += scheme.size();
                skip_blanks();
                return;
            }
    };
    skip_blanks();
    // A string's prefix letter: f"...", r'...', b"...", @"...".
    if (at + 1 < content.size() && std::string_view("fFrRbBuU@").find(content[at]) != std::string_view::npos
        && is_quote(content[at + 1]))
        ++at;
    if (at >= content.size())
        return false;
    std::size_t end = at;
    const Quoted quoted = is_quote(content[at]) ? Quoted::Yes : Quoted::No;
    if (quoted == Quoted::Yes) {
        const char quote = content[at++];
        skip_scheme();
        for (end = at; end < content.size() && content[end] != quote; ++end)
            if (content[end] == '\n' || end - at >= LONGEST)
                return false;
        if (end >= content.size())
            return false;
    } else {
        if (bare == BareWords::Code)
            return false;
        skip_scheme();
        for (end = at; end < content.size() && end - at < LONGEST && !ends_bare_value(content[end]); ++end) {
        }
    }
    return end > at && is_credential_value(content.substr(at, end - at), key, quoted);
}

// Text files by extension whose bare words are values: settings, shell, documents, HTTP requests;
// none is for a file without one (config, credentials, Procfile).
constexpr std::string_view BARE_VALUE_EXTENSIONS[] = {
    "", "txt", "cfg", "cnf", "properties", "env", "sh", "bash", "zsh", "fish", "bat", "cmd", "ps1", "rst", "http",
    "rest", "service", "example", "sample",
};

// Configuration, documents and the text files above take a bare word after "=" or ":" as a value;
// source code (and any other text, most of it code in languages without a symbol scanner: .tcc,
// .rb, .kt) takes it as an expression or a type.
BareWords bare_words_of(const std::filesystem::path& file_name, std::string_view name)
{
    const parser::Language language = parser::language_of(file_name);
    if (language == parser::Language::Config || language == parser::Language::Markdown)
        return BareWords::Values;
    if (language != parser::Language::Text)
        return BareWords::Code;
    const std::size_t dot = name.rfind('.');
    const std::string_view extension
        = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
    for (std::string_view values : BARE_VALUE_EXTENSIONS)
        if (extension == values)
            return BareWords::Values;
    return BareWords::Code;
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
        if (ignore::is_skipped_in_index(component))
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
    if (is_credential_file(name, content))
        return true;
    if (secrets::has_credential(content))
        return true;
    return has_secret_assignment(content, bare_words_of(file_name, name));
}

bool has_secret_assignment(std::string_view content, BareWords bare)
{
    // Every "=" and ":" of the content in turn, each found with memchr: most lines hold none.
    std::size_t equals = content.find('=');
    std::size_t colon = content.find(':');
    while (equals != std::string_view::npos || colon != std::string_view::npos) {
        const bool is_colon = colon < equals;
        const std::size_t at = is_colon ? colon : equals;
        const char before = at > 0 ? content[at - 1] : '\n';
        const char after = at + 1 < content.size() ? content[at + 1] : '\n';
        std::size_t value = at + 1;
        bool assigns = true;
        if (is_colon) {
            colon = content.find(':', at + 1);
            if (after == ':') {
                // A scope ("std::", "Foo::bar"), not a key.
                colon = content.find(':', at + 2);
                assigns = false;
            } else if (after == '/' && at + 2 < content.size() && content[at + 2] == '/') {
                assigns = false; // a URL's scheme; its password has a rule of its own
            } else if (after == '=') {
                value = at + 2; // ":="
                equals = content.find('=', at + 2);
            }
        } else if (after == '=') {
            // "==", "===" and longer runs compare or underline; they assign nothing.
            const std::size_t past = content.find_first_not_of('=', at);
            equals = past == std::string_view::npos ? past : content.find('=', past);
            assigns = false;
        } else {
            equals = content.find('=', at + 1);
            assigns = before != '!' && before != '<' && before != '>';
            if (after == '>')
                value = at + 2; // "=>"
        }
        if (!assigns)
            continue;
        const SecretKey* key = secret_key_before(content, at);
        if (key && has_credential_value(content, value, *key, bare))
            return true;
    }
    return false;
}

} // namespace memory::indexer
