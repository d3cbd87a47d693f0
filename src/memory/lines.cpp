// Unicode classes through ICU.
#include "memory/lines.h"

#include "core/text.h"
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace memory {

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


std::string_view last_word(std::string_view text)
{
    text = text::trim_end(text);
    std::size_t start = text.size();
    while (start > 0) {
        const std::size_t begin = text::previous_start(text, start);
        std::size_t next = begin;
        const char32_t c = text::next_code_point(text, next);
        if (next == start && text::is_white_space(c))
            break;
        start = begin;
    }
    return text.substr(start);
}

std::string_view first_word(std::string_view text)
{
    text = text::trim_start(text);
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end;
        if (text::is_white_space(text::next_code_point(text, next)))
            break;
        end = next;
    }
    return text.substr(0, end);
}

} // namespace memory
