// The UTF-8 helpers on arbitrary bytes: lossy decoding always yields valid UTF-8 and leaves
// valid input alone, trimming only drops white space at the ends, and the unfinished-tail
// count splits a stream where a reader can resume.
#include "core/text.h"

#include "check.h"

#include <cstdint>

namespace {

// An independent decoder for the checks: the code point at `i` and its length, valid UTF-8 only.
char32_t decode(std::string_view s, std::size_t i, std::size_t& length)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = byte(0);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (byte(k) & 0x3F);
    return c;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool only_white_space(std::string_view s)
{
    for (std::size_t i = 0, length = 0; i < s.size(); i += length)
        if (!is_white_space(decode(s, i, length)))
            return false;
    return true;
}

bool is_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void check_lossy(std::string_view input)
{
    const std::string lossy = text::lossy_utf8(input);
    FUZZ_CHECK(text::is_valid_utf8(lossy));
    FUZZ_CHECK(text::lossy_utf8(lossy) == lossy);
    FUZZ_CHECK(text::is_valid_utf8(input) == (lossy == input));
    // Decoding restarts cleanly after a complete character: a valid prefix survives unchanged.
    const std::string joined = lossy + std::string(input);
    FUZZ_CHECK(text::lossy_utf8(joined) == lossy + lossy);
}

void check_trim(std::string_view valid)
{
    const std::string_view trimmed = text::trim(valid);
    FUZZ_CHECK(trimmed.data() >= valid.data() && trimmed.data() + trimmed.size() <= valid.data() + valid.size());
    const std::size_t start = trimmed.data() - valid.data();
    FUZZ_CHECK(only_white_space(valid.substr(0, start)));
    FUZZ_CHECK(only_white_space(valid.substr(start + trimmed.size())));
    FUZZ_CHECK(text::is_valid_utf8(trimmed));
    FUZZ_CHECK(text::trim(trimmed) == trimmed);
    if (!trimmed.empty()) {
        std::size_t length;
        FUZZ_CHECK(!is_white_space(decode(trimmed, 0, length)));
        std::size_t last = trimmed.size() - 1;
        while (last > 0 && is_continuation(trimmed[last]))
            --last;
        FUZZ_CHECK(!is_white_space(decode(trimmed, last, length)));
    }
}

void check_tail(std::string_view valid)
{
    // Every cut of a valid stream: holding back the tail leaves a valid prefix, and the tail
    // is exactly the part of the character the cut went through.
    for (std::size_t cut = 0; cut <= valid.size(); ++cut) {
        const std::string_view head = valid.substr(0, cut);
        const std::size_t tail = text::incomplete_utf8_tail(head);
        FUZZ_CHECK(tail <= 3 && tail <= cut);
        FUZZ_CHECK(text::is_valid_utf8(head.substr(0, cut - tail)));
        std::size_t begin = cut;
        while (begin > 0 && begin < valid.size() && is_continuation(valid[begin]))
            --begin;
        FUZZ_CHECK(tail == cut - begin);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz_bytes(data, size);
    check_lossy(input);
    const std::string valid = text::lossy_utf8(input);
    check_trim(valid);
    check_tail(valid);
    // Trimming and the tail count promise no meaning on invalid bytes, only bounded reads.
    const std::string_view trimmed = text::trim(input);
    FUZZ_CHECK(trimmed.data() >= input.data() && trimmed.size() <= input.size());
    FUZZ_CHECK(text::incomplete_utf8_tail(input) <= 3);
    return 0;
}
