// Tokens from OpenSSL's random generator, which the system seeds.
#include "sys/token.h"

#include "core/text.h"

#include <openssl/rand.h>

namespace sys {

std::optional<std::string> random_hex(std::size_t bytes)
{
    std::string random(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(bytes)) != 1)
        return std::nullopt;
    return text::hex(random);
}

Result<std::string> make_token()
{
    auto token = random_hex(32);
    if (!token)
        return fail("Could not make an access token: no random bytes");
    return std::move(*token);
}

} // namespace sys
