// The page's argument reader over arbitrary JSON: every command's record read from the input, and
// a record of each field kind read from each of its values. A value is accepted exactly when its
// kind and range match, and every refusal names the command and a key in text that can go back
// to the page.
#include "dispatch/dispatch.h"

#include "check.h"
#include "core/text.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::string_view COMMAND = "fuzz_call";
constexpr std::size_t MAX_KEYS = 16;

struct NullChannel final : Channel {
    bool send_bytes(std::string_view) override { return true; }
    bool send_json(const Json&) override { return true; }
};

// Like the transports: a channel reference is an object with an integer "channel".
ChannelPtr open_channel(const Json& reference)
{
    if (reference.is_object() && reference.contains("channel") && reference["channel"].is_number_integer())
        return std::make_shared<NullChannel>();
    return nullptr;
}

// A record of one field "k" of type T.
template <class T>
struct Probe {
    T k {};
    static constexpr auto table() { return std::array { fields::field<&Probe::k>("k") }; }
};

struct CountProbe {
    std::optional<std::uint64_t> k;
    static constexpr auto table() { return std::array { fields::field<&CountProbe::k>("k", fields::USIZE) }; }
};

void check_refusal(const std::string& error, std::string_view command)
{
    const std::string tail = "` for command `" + std::string(command) + "`: ";
    FUZZ_CHECK(error.starts_with("invalid args `"));
    const auto at = error.find(tail);
    FUZZ_CHECK(at != std::string::npos && error.size() > at + tail.size());
    FUZZ_CHECK(text::is_valid_utf8(error));
    // The error text travels back to the page as a JSON string.
    (void)Json(error).dump();
}

template <class R>
Result<R> read(const Json* arguments)
{
    return dispatch::detail::read_args<R>(COMMAND, arguments, fields::Context { open_channel });
}

template <class R>
void check_outcome(const Result<R>& result, bool accepted)
{
    FUZZ_CHECK(result.has_value() == accepted);
    if (!result)
        check_refusal(result.error(), COMMAND);
}

// Whole numbers in range, whether the parser stored them as unsigned or (for "-0") as signed.
bool is_unsigned_up_to(const Json* value, std::uint64_t max)
{
    if (!value || !value->is_number_integer())
        return false;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= max;
    const auto number = value->get<std::int64_t>();
    return number >= 0 && static_cast<std::uint64_t>(number) <= max;
}

// Every kind of field read from {"k": value}, or from {} when `value` is null.
void check_value(const Json* value)
{
    Json arguments = Json::object();
    if (value)
        arguments["k"] = *value;
    const bool missing = !value || value->is_null();

    const auto text = read<Probe<std::string>>(&arguments);
    check_outcome(text, value && value->is_string());
    if (text)
        FUZZ_CHECK(text->k == value->get<std::string>());

    const auto optional_text = read<Probe<std::optional<std::string>>>(&arguments);
    check_outcome(optional_text, missing || value->is_string());
    if (optional_text)
        FUZZ_CHECK(optional_text->k.has_value() == !missing);

    const auto flag = read<Probe<bool>>(&arguments);
    check_outcome(flag, value && value->is_boolean());
    if (flag)
        FUZZ_CHECK(flag->k == value->get<bool>());

    const auto u16 = read<Probe<std::uint16_t>>(&arguments);
    check_outcome(u16, is_unsigned_up_to(value, 65535));
    if (u16)
        FUZZ_CHECK(u16->k == value->get<std::uint64_t>() || (u16->k == 0 && value->get<std::int64_t>() == 0));

    const auto u64 = read<Probe<std::uint64_t>>(&arguments);
    check_outcome(u64, is_unsigned_up_to(value, UINT64_MAX));
    if (u64)
        FUZZ_CHECK(u64->k == value->get<std::uint64_t>() || (u64->k == 0 && value->get<std::int64_t>() == 0));

    const auto count = read<CountProbe>(&arguments);
    check_outcome(count, missing || is_unsigned_up_to(value, SIZE_MAX));
    if (count)
        FUZZ_CHECK(count->k.has_value() == !missing);

    const auto texts = read<Probe<std::optional<std::vector<std::string>>>>(&arguments);
    bool all_strings = value && value->is_array();
    if (all_strings)
        for (const auto& item : *value)
            all_strings = all_strings && item.is_string();
    check_outcome(texts, missing || all_strings);
    if (texts && !missing) {
        FUZZ_CHECK(texts->k.has_value() && texts->k->size() == value->size());
        for (std::size_t i = 0; i < value->size(); ++i)
            FUZZ_CHECK((*texts->k)[i] == (*value)[i].get<std::string>());
    }

    const auto record = read<Probe<Json>>(&arguments);
    check_outcome(record, value && value->is_object());
    if (record)
        FUZZ_CHECK(record->k == *value);

    const auto channel = read<Probe<ChannelPtr>>(&arguments);
    check_outcome(channel, value && open_channel(*value) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Input that is not JSON stands for a call that carried raw bytes.
    const Json parsed = Json::parse(fuzz_bytes(data, size), nullptr, false);
    const Json* arguments = parsed.is_discarded() ? nullptr : &parsed;
    // The dispatcher refuses these before any reader sees them.
    if (arguments && dispatch::nests_deeper_than(*arguments, dispatch::MAX_ARGUMENT_DEPTH))
        return 0;

    // Every row reads its record (its body does not run): a value, or the page's refusal.
    for (const auto& row : dispatch::command_table()) {
        const auto prepared = row.prepare(row.name, row.target, arguments, fields::Context { open_channel });
        if (!prepared)
            check_refusal(prepared.error(), row.name);
    }

    // A record of fields refuses raw bytes and anything but an object, naming its first field.
    if (!arguments || !arguments->is_object()) {
        const auto text = read<Probe<std::optional<std::string>>>(arguments);
        FUZZ_CHECK(!text);
        check_refusal(text.error(), COMMAND);
        return 0;
    }
    std::size_t keys = 0;
    for (const auto& [key, value] : arguments->items()) {
        if (keys++ == MAX_KEYS)
            break;
        check_value(&value);
    }
    check_value(nullptr);
    return 0;
}
