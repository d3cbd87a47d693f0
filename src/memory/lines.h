// Unicode character classes and word helpers shared by the symbol parser, the file filter and the
// query tokenizer.
#pragma once

#include <string_view>

namespace memory {

// The code point at `i`, advancing `i`; an invalid byte reads as U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& i);

bool is_white_space(char32_t c);
// The Unicode Alphabetic property.
bool is_letter(char32_t c);
// Alphabetic, or a number (Nd, Nl, No).
bool is_letter_or_digit(char32_t c);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// The last run of non-white-space characters; empty when there is none.
std::string_view last_word(std::string_view text);
// The first run of non-white-space characters; empty when there is none.
std::string_view first_word(std::string_view text);

} // namespace memory
