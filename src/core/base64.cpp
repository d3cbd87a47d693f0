// Base64 by hand: the block decoders at hand accept text with padding in the middle or drop
// the bits that make a group invalid, and we must refuse such text rather than guess.
#include "core/base64.h"

namespace base64 {

namespace {

// Reports the symbol as its decimal byte value, so an unprintable or non-ASCII byte still gives a
// plain ASCII message: a '*' at offset 2 reads "Invalid symbol 42, offset 2."
std::string invalid_symbol(unsigned char symbol, std::size_t offset)
{
    return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
}

} // namespace

// Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes into ALPHABET. "Hi"
// leaves a rest of two: indexes 18, 6 and 36, then one '=', giving "SGk=".
std::string encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return fail("Invalid input length: " + std::to_string(text.size()) + " is not a multiple of 4.");
    std::size_t padding = 0;
    // Looks at the last two characters only. An '=' further left stays in the data range, where
    // VALUES gives -1 and the loop refuses it: "====" fails at offset 0.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_end = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned group = 0;
    int count = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        const auto symbol = static_cast<unsigned char>(text[i]);
        const int value = VALUES[symbol];
        if (value < 0)
            return fail(invalid_symbol(symbol, i));
        group = (group << 6) | static_cast<unsigned>(value);
        if (++count == 4) {
            out += static_cast<char>((group >> 16) & 0xff);
            out += static_cast<char>((group >> 8) & 0xff);
            out += static_cast<char>(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    // count is 4 - padding here; the bits past the last whole byte must be zero.
    if (count == 3) {
        // Three symbols carry 18 bits but only two bytes, so two bits are left over. "SGl=" ends
        // in value 37, whose low bits are 01, and is refused.
        if (group & 0x3)
            return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_end - 1]))
                + ", offset " + std::to_string(data_end - 1) + ".");
        out += static_cast<char>((group >> 10) & 0xff);
        out += static_cast<char>((group >> 2) & 0xff);
    } else if (count == 2) {
        // Two symbols carry 12 bits for one byte, which leaves four spare bits.
        if (group & 0xf)
            return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_end - 1]))
                + ", offset " + std::to_string(data_end - 1) + ".");
        out += static_cast<char>((group >> 4) & 0xff);
    }
    return out;
}

} // namespace base64
