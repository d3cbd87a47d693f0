// Text helpers shared by every feature: OS error texts, UTF-8 checks and lossy decoding, trimming,
// lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace text {

// "No such file or directory (os error 2)": the display text of an OS error.
std::string os_error(int error_number);
std::string os_error(const std::error_code& error);

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

// The code point at `i`, advancing `i`; an invalid byte reads as U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& i);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Where the code point that ends at `end` (above 0) starts, at most three bytes back.
std::size_t previous_start(std::string_view text, std::size_t end);

// Without the Unicode White_Space characters at the start, the end, or both ends; an invalid
// byte is not white space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view value);

// The trimmed copy of an optional text; empty when there is none.
inline std::string trimmed(const std::optional<std::string>& value)
{
    return value ? std::string(trim(*value)) : std::string();
}

// ASCII letters lowered, every other byte kept.
std::string lower_ascii(std::string_view value);

// True when `value` starts with `prefix`, ASCII letters compared without regard to case (URL
// schemes are case-insensitive).
bool starts_with_ignoring_case(std::string_view value, std::string_view prefix);

// Equal when ASCII letters are compared without regard to case; every other byte must match.
inline bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

// The first `count` characters (Unicode scalar values) of valid UTF-8 text, all of it when shorter.
std::string_view first_characters(std::string_view text, std::size_t count);

enum class HexCase { Lower, Upper };
// Each byte as two hex digits, lower-case unless asked otherwise (percent-encoding is upper).
std::string hex(std::string_view bytes, HexCase letters = HexCase::Lower);
// The number in lower-case hex, without leading zeros ("0" for zero).
std::string hex_number(std::uint64_t number);

// Number of bytes at the end of `bytes` that start an unfinished UTF-8 sequence (0 to 3).
std::size_t incomplete_utf8_tail(std::string_view bytes);

// Whether a "\r" that ends the text, with no "\n" after it, is cut off like one before a "\n".
enum class FinalCr { Dropped, Kept };

// The lines of `text`, cut at "\n" with a "\r" before it removed. A last line without "\n" counts
// and a final "\n" starts no further line, so "" has no lines; empty lines are kept.
std::vector<std::string_view> split_lines(std::string_view text, FinalCr final_cr = FinalCr::Dropped);

} // namespace text
