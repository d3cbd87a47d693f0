// Member edits of another program's JSON text: for any text that parses as an object without a
// repeated key, setting a member either succeeds with text that reads back as the old value with
// just that member changed, or is refused because a key on the path holds something that is no
// object. Nothing else is an outcome, and new lines end as the file's own do.
#include "agents/json_edit.h"

#include "check.h"
#include "core/text.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

using ConfigJson = nlohmann::json;

// Parsed as the configuration files are.
std::optional<ConfigJson> parse_object(const std::string& text)
{
    auto value = agents::parse_strict(text);
    if (!value || !value->is_object())
        return std::nullopt;
    return std::move(*value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::string> path;
    const int depth = input.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < depth; ++i)
        path.push_back(input.ConsumeRandomLengthString(16));
    const std::string word = input.ConsumeRandomLengthString(8);
    const Json value = input.ConsumeBool() ? Json(word) : Json { { "url", word }, { "on", input.ConsumeBool() } };
    // Our keys and values are text; the file's bytes are whatever the other program wrote.
    for (const auto& key : path)
        if (!text::is_valid_utf8(key))
            return 0;
    if (!text::is_valid_utf8(word))
        return 0;
    const std::string text = input.ConsumeRemainingBytesAsString();
    const auto before = parse_object(text);
    if (!before)
        return 0;

    // The expected value, or none when a key on the path holds something that is no object.
    std::optional<ConfigJson> expected = *before;
    ConfigJson* at = &*expected;
    for (std::size_t level = 0; level + 1 < path.size() && expected; ++level) {
        at = &(*at)[path[level]];
        if (!at->is_null() && !at->is_object())
            expected.reset();
    }
    if (expected)
        (*at)[path.back()] = ConfigJson(value);

    const agents::MemberEdit edit { path, value };
    const auto edited = agents::set_members(text, { &edit, 1 });
    FUZZ_CHECK(edited.has_value() == expected.has_value());
    if (!edited)
        return 0;
    const auto after = parse_object(*edited);
    FUZZ_CHECK(after.has_value());
    FUZZ_CHECK(*after == *expected);
    // New lines end as the file's own: a file of CRLF lines stays one, and no CR comes into a
    // file without one (our values are dumped with their line breaks escaped).
    const auto all_crlf = [](std::string_view bytes) {
        for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
            if (at == 0 || bytes[at - 1] != '\r')
                return false;
        return true;
    };
    if (text.find('\n') != std::string::npos && all_crlf(text))
        FUZZ_CHECK(all_crlf(*edited));
    if (text.find('\r') == std::string::npos)
        FUZZ_CHECK(edited->find('\r') == std::string::npos);
    return 0;
}
