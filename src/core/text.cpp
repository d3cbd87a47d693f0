// Text helpers: the OS error display text, UTF-8 validation and decoding, Unicode trimming, lines.
#include "core/text.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace text {

std::string os_error(int error_number)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* message = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error(const std::error_code& error)
{
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error(error.value());
    return error.message();
}

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid;
// `maximal` receives how many bytes form the longest invalid prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& maximal)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    maximal = 1;
    if (lead < 0x80)
        return 1;
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size())
            return 0;
        const unsigned char c = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi)
            return 0;
        maximal = k + 1;
    }
    return need + 1;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, the common case, go eight bytes at a time.
        std::uint64_t word;
        while (i + sizeof word <= bytes.size()) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            i += sizeof word;
        }
        if (i == bytes.size())
            break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t maximal;
        const std::size_t length = sequence_length(bytes, i, maximal);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t maximal;
        const std::size_t length = sequence_length(bytes, i, maximal);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            i += maximal;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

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

std::size_t previous_start(std::string_view text, std::size_t end)
{
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
        --begin;
    return begin;
}

namespace {

char fold_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string lower_ascii(std::string_view value)
{
    std::string lowered(value);
    for (char& c : lowered)
        c = fold_ascii(c);
    return lowered;
}

bool starts_with_ignoring_case(std::string_view value, std::string_view prefix)
{
    if (value.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (fold_ascii(value[i]) != fold_ascii(prefix[i]))
            return false;
    return true;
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

std::string_view trim(std::string_view value)
{
    return trim_end(trim_start(value));
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr char UPPER_HEX_DIGITS[] = "0123456789ABCDEF";

} // namespace

std::string hex(std::string_view bytes, HexCase letters)
{
    const char* table = letters == HexCase::Upper ? UPPER_HEX_DIGITS : HEX_DIGITS;
    std::string digits;
    digits.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        digits += table[byte >> 4];
        digits += table[byte & 15];
    }
    return digits;
}

std::string hex_number(std::uint64_t number)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), HEX_DIGITS[number & 15]);
        number >>= 4;
    } while (number);
    return digits;
}

std::string_view first_characters(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each character starts at a byte that is not a continuation byte (10xxxxxx).
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return text.substr(0, i);
    }
    return text;
}

std::size_t incomplete_utf8_tail(std::string_view bytes)
{
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        std::size_t need = 0;
        if (c >= 0xC2 && c <= 0xDF)
            need = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            need = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            need = 4;
        return need > back ? back : 0;
    }
    return 0;
}

std::vector<std::string_view> split_lines(std::string_view text, FinalCr final_cr)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const bool ended = end != std::string_view::npos;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(ended ? end + 1 : text.size());
        if (line.ends_with('\r') && (ended || final_cr == FinalCr::Dropped))
            line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

} // namespace text
