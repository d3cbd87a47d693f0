// Unicode classes through ICU.
#include "memory/lines.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace memory {

char32_t next_code_point(std::string_view text, std::size_t& i)
{
    const auto first = static_cast<unsigned char>(text[i]);
    if (first < 0x80) {
        ++i;
        return first;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto offset = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    i = static_cast<std::size_t>(offset);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_letter(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_letter_or_digit(char32_t c)
{
    if (c < 0x80)
        return is_letter(c) || (c >= '0' && c <= '9');
    if (u_isUAlphabetic(static_cast<UChar32>(c)))
        return true;
    const auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        if (!is_white_space(next_code_point(text, next)))
            break;
        i = next;
    }
    return text.substr(i);
}

namespace {

// Start of the code point that ends at `end`.
std::size_t previous_start(std::string_view text, std::size_t end)
{
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
        --begin;
    return begin;
}

} // namespace

std::string_view trim_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t begin = previous_start(text, end);
        std::size_t next = begin;
        const char32_t c = next_code_point(text, next);
        // A stray continuation byte decodes short of `end`: it is not white space.
        if (next != end || !is_white_space(c))
            break;
        end = begin;
    }
    return text.substr(0, end);
}

std::string_view last_word(std::string_view text)
{
    text = trim_end(text);
    std::size_t start = text.size();
    while (start > 0) {
        const std::size_t begin = previous_start(text, start);
        std::size_t next = begin;
        const char32_t c = next_code_point(text, next);
        if (next == start && is_white_space(c))
            break;
        start = begin;
    }
    return text.substr(start);
}

std::string_view first_word(std::string_view text)
{
    text = trim_start(text);
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end;
        if (is_white_space(next_code_point(text, next)))
            break;
        end = next;
    }
    return text.substr(0, end);
}

} // namespace memory
