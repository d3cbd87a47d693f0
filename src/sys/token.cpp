// Tokens from OpenSSL's random generator, which the system seeds.
#include "sys/token.h"

#include <openssl/rand.h>

namespace sys {

Result<std::string> make_token()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return fail("Could not make an access token: no random bytes");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

} // namespace sys
