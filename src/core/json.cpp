// Parsing outside JSON with a depth limit, through nlohmann's event interface: the limit is
// checked as each array or object opens, so a deep text costs no more than its first levels.
#include "core/json.h"

#include <optional>
#include <string>

namespace json {

namespace {

// Hands every event on to the builder of the value, but ends the parse at the first array or
// object opened deeper than the limit, and keeps the parser's error text.
template <class J, class Builder>
class DepthLimited {
public:
    DepthLimited(Builder& builder, std::size_t max_depth)
        : m_builder(builder)
        , m_max_depth(max_depth)
    {
    }

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(typename J::number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(typename J::number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(typename J::number_float_t value, const typename J::string_t& text)
    {
        return m_builder.number_float(value, text);
    }
    bool string(typename J::string_t& value) { return m_builder.string(value); }
    bool binary(typename J::binary_t& value) { return m_builder.binary(value); }
    bool key(typename J::string_t& value) { return m_builder.key(value); }
    bool start_object(std::size_t size) { return open() && m_builder.start_object(size); }
    bool end_object()
    {
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t size) { return open() && m_builder.start_array(size); }
    bool end_array()
    {
        --m_depth;
        return m_builder.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        // Without its "[json.exception.parse_error.101] " tag.
        std::string_view text = error.what();
        if (const auto end = text.find("] "); text.starts_with('[') && end != std::string_view::npos)
            text.remove_prefix(end + 2);
        m_error = std::string(text);
        return false;
    }

    // Set once the parse has failed.
    const std::optional<std::string>& error() const { return m_error; }

private:
    bool open()
    {
        if (++m_depth <= m_max_depth)
            return true;
        m_error = "the text nests deeper than " + std::to_string(m_max_depth) + " levels of arrays and objects";
        return false;
    }

    Builder& m_builder;
    const std::size_t m_max_depth;
    std::size_t m_depth = 0;
    std::optional<std::string> m_error;
};

template <class J, class Builder>
Result<J> parse_with(std::string_view text, Builder& builder, J& value, std::size_t max_depth)
{
    DepthLimited<J, Builder> limited(builder, max_depth);
    const bool parsed = J::sax_parse(text, &limited, nlohmann::json::input_format_t::json, true, false);
    if (!parsed || limited.error())
        return fail(limited.error().value_or("syntax error"));
    return std::move(value);
}

} // namespace

template <class J>
Result<J> parse(std::string_view text, const typename J::parser_callback_t& callback, std::size_t max_depth)
{
    // nlohmann takes a NUL byte for the end of the text and ignores whatever follows; JSON has
    // no place for one (in a string it must be escaped).
    if (text.find('\0') != std::string_view::npos)
        return fail("the text holds a NUL byte");
    J value;
    if (!callback) {
        nlohmann::detail::json_sax_dom_parser<J> builder(value, false);
        return parse_with(text, builder, value, max_depth);
    }
    nlohmann::detail::json_sax_dom_callback_parser<J> builder(value, callback, false);
    auto parsed = parse_with(text, builder, value, max_depth);
    // As nlohmann's own parse: a whole value the callback discarded is null.
    if (parsed && parsed->is_discarded())
        *parsed = nullptr;
    return parsed;
}

template Result<Json> parse<Json>(std::string_view, const Json::parser_callback_t&, std::size_t);
template Result<nlohmann::json> parse<nlohmann::json>(std::string_view, const nlohmann::json::parser_callback_t&, std::size_t);

} // namespace json
