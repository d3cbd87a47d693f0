// The shapes of credentials in a file's content, for the indexing filter: tokens by their
// issuers' prefixes, private keys in any wrapper, passwords in URLs. Pure.
#pragma once

#include <string_view>

namespace memory::secrets {

// A private key in any wrapper (a PEM block, a DER body in base64 without its header, a PEM block
// encoded whole in base64, a JSON Web Key with its private part), a token of a known issuer by
// its prefix and shape, a JWT, or a password in a URL.
bool has_credential(std::string_view content);

// A credential's stand-in that documentation and samples use: one character over and over, a
// word naming what belongs there ("password", "string"), or a text holding one ("your-api-key",
// "changeme"). Not empty.
bool is_placeholder(std::string_view value);

// A template or a variable standing for a value kept elsewhere: "${DB_PASSWORD}",
// "{{ .Values.token }}", "<your-key>", "$TOKEN", "%s", process.env.X, os.environ["X"]. Not empty.
bool is_template(std::string_view value);

} // namespace memory::secrets
