// Unicode character classes and word helpers shared by the symbol parser, the file filter and the
// query tokenizer.
#pragma once

#include <string_view>

namespace memory {

// The Unicode Alphabetic property.
bool is_letter(char32_t c);
// Alphabetic, or a number (Nd, Nl, No).
bool is_letter_or_digit(char32_t c);

// The last run of non-white-space characters; empty when there is none.
std::string_view last_word(std::string_view text);
// The first run of non-white-space characters; empty when there is none.
std::string_view first_word(std::string_view text);

} // namespace memory
