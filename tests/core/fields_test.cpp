#include "core/fields.h"

#include "dispatch/dispatch.h"
#include "plugins/arguments.h"

#include <gtest/gtest.h>

#include <array>

namespace {

enum class Kind { Text, Flag, Unsigned16, Pixel };

template <class T>
struct Probe {
    T k {};
    static constexpr auto table() { return std::array { fields::field<&Probe::k>("k") }; }
};

template <class T>
std::string page_read(const Json& arguments)
{
    auto read = dispatch::detail::read_args<Probe<T>>("probe", &arguments, {});
    return read ? "" : read.error();
}

// The page's door answers a value or its error; "" is accepted, and a null text means the door
// has no reader of that kind.
std::string page_answer(Kind kind, const Json& arguments)
{
    switch (kind) {
    case Kind::Text:
        return page_read<std::string>(arguments);
    case Kind::Flag:
        return page_read<bool>(arguments);
    case Kind::Unsigned16:
        return page_read<std::uint16_t>(arguments);
    case Kind::Pixel:
        break;
    }
    return "no such reader";
}

std::string shell_answer(Kind kind, const Json& arguments)
{
    switch (kind) {
    case Kind::Text:
        if (auto value = plugins::text_argument(arguments, "k"); !value)
            return value.error();
        return "";
    case Kind::Flag:
        if (auto value = plugins::flag_argument(arguments, "k"); !value)
            return value.error();
        return "";
    case Kind::Pixel:
        if (auto value = plugins::pixel_argument(arguments, "k"); !value)
            return value.error();
        return "";
    case Kind::Unsigned16:
        break;
    }
    return "no such reader";
}

} // namespace

TEST(FieldReader, OneReasonWordedByEachDoor)
{
    struct Case {
        const char* name;
        Kind kind;
        const char* arguments;
        const char* page;  // null: the page has no such reader
        const char* shell; // null: the shell operations have no such reader
    };
    const Case cases[] = {
        { "text given", Kind::Text, R"({"k":"v"})", "", "" },
        { "text absent", Kind::Text, R"({})",
            "invalid args `k` for command `probe`: command probe missing required key k", "missing required key k" },
        { "text null", Kind::Text, R"({"k":null})",
            "invalid args `k` for command `probe`: invalid type: null, expected a string",
            "invalid value for k: invalid type: null, expected a string" },
        { "text as number", Kind::Text, R"({"k":5})",
            "invalid args `k` for command `probe`: invalid type: integer `5`, expected a string",
            "invalid value for k: invalid type: integer `5`, expected a string" },
        { "flag as text", Kind::Flag, R"({"k":"true"})",
            "invalid args `k` for command `probe`: invalid type: string \"true\", expected a boolean",
            "invalid value for k: invalid type: string \"true\", expected a boolean" },
        { "flag as list", Kind::Flag, R"({"k":[true]})",
            "invalid args `k` for command `probe`: invalid type: sequence, expected a boolean",
            "invalid value for k: invalid type: sequence, expected a boolean" },
        { "u16 out of range", Kind::Unsigned16, R"({"k":65536})",
            "invalid args `k` for command `probe`: invalid value: integer `65536`, expected u16", nullptr },
        { "u16 negative", Kind::Unsigned16, R"({"k":-1})",
            "invalid args `k` for command `probe`: invalid value: integer `-1`, expected u16", nullptr },
        { "pixel with a fraction", Kind::Pixel, R"({"k":2.5})", nullptr, "" },
        { "pixel as text", Kind::Pixel, R"({"k":"2"})", nullptr,
            "invalid value for k: invalid type: string \"2\", expected a number" },
        { "pixel too far", Kind::Pixel, R"({"k":1e9})", nullptr, "invalid value for k" },
        { "pixel absent", Kind::Pixel, R"({"x":1})", nullptr, "missing required key k" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json arguments = Json::parse(c.arguments);
        if (c.page) {
            EXPECT_EQ(page_answer(c.kind, arguments), c.page);
        }
        if (c.shell) {
            EXPECT_EQ(shell_answer(c.kind, arguments), c.shell);
        }
    }
}

TEST(FieldReader, EnumerationsNameWhatTheyAccept)
{
    using namespace std::string_view_literals;
    constexpr std::array one = { "light"sv };
    constexpr std::array two = { "light"sv, "dark"sv };
    struct Case {
        const char* name;
        Json value;
        std::span<const std::string_view> allowed;
        const char* reason; // empty: accepted
    };
    const Case cases[] = {
        { "listed", "dark", two, "" },
        { "case matters", "Dark", two, "unknown variant `Dark`, expected one of `light`, `dark`" },
        { "one choice", "dim", one, "unknown variant `dim`, expected `light`" },
        { "not a text", 3, two, "invalid type: integer `3`, expected a string" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = fields::one_of(c.value, c.allowed);
        EXPECT_EQ(read ? std::string() : read.error().reason, c.reason);
    }
    EXPECT_EQ(fields::one_of(Json::object(), "theme", two).error().problem, fields::Problem::Missing);
}
