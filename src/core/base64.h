// Standard Base64 (RFC 4648 alphabet, "=" padding), both directions.
#pragma once

#include "core/result.h"

#include <array>
#include <string>
#include <string_view>

namespace base64 {

// The 64 symbols, in the order of the values they stand for.
inline constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value as a symbol, -1 for a byte that is none (the padding among them).
inline constexpr std::array<signed char, 256> VALUES = [] {
    std::array<signed char, 256> table {};
    table.fill(-1);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i)
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<signed char>(i);
    return table;
}();

// A table look-up, for scans that test every byte of a file.
constexpr bool is_symbol(char c)
{
    return VALUES[static_cast<unsigned char>(c)] >= 0;
}

std::string encode(std::string_view bytes);

// Strict: the length is a multiple of 4, padding only at the end (at most two "="), no other
// characters, and the unused bits of the last group are zero. The error names the fault.
Result<std::string> decode(std::string_view text);

} // namespace base64
