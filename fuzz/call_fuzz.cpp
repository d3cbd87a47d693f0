// The argument reader over arbitrary JSON: every reader kind on every key of the input and on
// an absent key. A value is accepted exactly when its kind and range match, and every refusal
// names the command and the key in text that can go back to the page.
#include "dispatch/call.h"

#include "check.h"
#include "core/text.h"
#include "dispatch/dispatch.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace {

constexpr std::string_view COMMAND = "fuzz_call";
constexpr std::size_t MAX_KEYS = 16;

struct NullChannel final : Channel {
    bool send_bytes(std::string_view) override { return true; }
    bool send_json(const Json&) override { return true; }
};

shell::HeadlessApp& app()
{
    static shell::HeadlessApp headless;
    static const bool installed = [] {
        shell::Builder builder;
        startup::configure(builder);
        builder.install(headless);
        return true;
    }();
    (void)installed;
    return headless;
}

// Like the transports: a channel reference is an object with an integer "channel".
ChannelPtr open_channel(const Json& reference)
{
    if (reference.is_object() && reference.contains("channel") && reference["channel"].is_number_integer())
        return std::make_shared<NullChannel>();
    return nullptr;
}

template <class T>
void check_outcome(const Result<T>& result, bool accepted, const std::string& key)
{
    FUZZ_CHECK(result.has_value() == accepted);
    if (result)
        return;
    const std::string prefix = "invalid args `" + key + "` for command `" + std::string(COMMAND) + "`: ";
    FUZZ_CHECK(result.error().starts_with(prefix));
    FUZZ_CHECK(result.error().size() > prefix.size());
    FUZZ_CHECK(text::is_valid_utf8(result.error()));
    // The error text travels back to the page as a JSON string.
    (void)Json(result.error()).dump();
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

void check_key(const dispatch::Call& call, const Json* arguments, const std::string& key)
{
    const bool is_object = arguments && arguments->is_object();
    const Json* value = nullptr;
    if (is_object) {
        const auto it = arguments->find(key);
        if (it != arguments->end())
            value = &*it;
    }
    const bool missing = !value || value->is_null();

    const auto text = call.text(key);
    check_outcome(text, value && value->is_string(), key);
    if (text)
        FUZZ_CHECK(*text == value->get<std::string>());

    const auto optional_text = call.optional_text(key);
    check_outcome(optional_text, is_object && (missing || value->is_string()), key);
    if (optional_text)
        FUZZ_CHECK(optional_text->has_value() == !missing);

    const auto flag = call.flag(key);
    check_outcome(flag, value && value->is_boolean(), key);
    if (flag)
        FUZZ_CHECK(*flag == value->get<bool>());

    const auto u16 = call.u16(key);
    check_outcome(u16, is_unsigned_up_to(value, 65535), key);
    if (u16)
        FUZZ_CHECK(*u16 == value->get<std::uint64_t>() || (*u16 == 0 && value->get<std::int64_t>() == 0));

    const auto u64 = call.u64(key);
    check_outcome(u64, is_unsigned_up_to(value, UINT64_MAX), key);
    if (u64)
        FUZZ_CHECK(*u64 == value->get<std::uint64_t>() || (*u64 == 0 && value->get<std::int64_t>() == 0));

    const auto count = call.count(key);
    check_outcome(count, is_object && (missing || is_unsigned_up_to(value, SIZE_MAX)), key);
    if (count)
        FUZZ_CHECK(count->has_value() == !missing);

    const auto texts = call.texts(key);
    bool all_strings = value && value->is_array();
    if (all_strings)
        for (const auto& item : *value)
            all_strings = all_strings && item.is_string();
    check_outcome(texts, is_object && (missing || all_strings), key);
    if (texts && !missing) {
        FUZZ_CHECK(texts->has_value() && (*texts)->size() == value->size());
        for (std::size_t i = 0; i < value->size(); ++i)
            FUZZ_CHECK((**texts)[i] == (*value)[i].get<std::string>());
    }

    const auto record = call.record(key);
    check_outcome(record, value && value->is_object(), key);
    if (record)
        FUZZ_CHECK(*record == *value);

    const auto channel = call.channel(key);
    check_outcome(channel, value && open_channel(*value) != nullptr, key);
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
    const dispatch::Call call(app(), app().workbench(), COMMAND, arguments, open_channel);

    std::vector<std::string> keys;
    if (arguments && arguments->is_object())
        for (const auto& [key, value] : arguments->items()) {
            if (keys.size() == MAX_KEYS)
                break;
            keys.push_back(key);
        }
    std::string absent = "absent";
    while (arguments && arguments->is_object() && arguments->contains(absent))
        absent += "_";
    keys.push_back(absent);
    for (const auto& key : keys)
        check_key(call, arguments, key);
    return 0;
}
