// File-name handling over arbitrary bytes: the lower-casing that listings sort by and searches
// match with, and the path normalisation. Whatever names a folder holds, the keys are valid
// UTF-8, lowering twice changes nothing, the ASCII shortcut agrees with the full Unicode
// mapping, and a normalised path has no backslash and no trailing slash.
#include "files/files.h"

#include "check.h"
#include "core/text.h"

namespace {

bool is_ascii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

void check_lower_case(std::string_view input)
{
    const std::string lowered = files::lower_case(input);
    FUZZ_CHECK(text::is_valid_utf8(lowered));
    FUZZ_CHECK(files::lower_case(lowered) == lowered);
    if (is_ascii(input)) {
        FUZZ_CHECK(lowered.size() == input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            const char c = input[i];
            FUZZ_CHECK(lowered[i] == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c));
        }
        // A non-ASCII letter sends the text down the Unicode path; the ASCII part must agree.
        FUZZ_CHECK(files::lower_case(std::string(input) + "\xC3\x89") == lowered + "\xC3\xA9");
    }
}

void check_norm_path(std::string_view input)
{
    const std::string normal = files::norm_path(input);
    FUZZ_CHECK(text::is_valid_utf8(normal));
    FUZZ_CHECK(normal.find('\\') == std::string::npos);
    FUZZ_CHECK(normal.empty() || normal.back() != '/');
    FUZZ_CHECK(files::norm_path(normal) == normal);
    FUZZ_CHECK(files::norm_path(std::string(input) + "/\\/") == normal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    // Names come from folders as raw bytes; a path may be any of them joined.
    for (const auto check : { check_lower_case, check_norm_path })
        check(fuzz_bytes(data, size));
    return 0;
}
