// Finds the byte spans of members in JSON text and splices new values in. The caller has parsed
// the text already, so this reads only as much of the grammar as it needs to find spans, and
// refuses what it does not recognise rather than guessing.
#include "agents/json_edit.h"

#include <algorithm>
#include <optional>
#include <set>

namespace agents {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr const char* MALFORMED = "the text is not well-formed JSON";

struct Member {
    std::string key;
    std::size_t key_start = 0;
    std::size_t value_start = 0;
    std::size_t value_end = 0;
};

struct ObjectSpan {
    std::size_t open = 0;  // the "{"
    std::size_t close = 0; // the "}"
    std::vector<Member> members;
};

// How new text is laid out inside one object: on lines of their own at `indent`, one `unit`
// deeper per level, or all on one line; new lines end as the file's own do.
struct Layout {
    bool multiline = true;
    std::string indent;
    std::string unit;
    std::string_view line_end = "\n";
};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

// Just past the string token that opens at `at`.
std::optional<std::size_t> string_end(std::string_view text, std::size_t at)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::nullopt;
}

// Just past the value that starts at `at`.
std::optional<std::size_t> value_end(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return std::nullopt;
    if (text[at] == '"')
        return string_end(text, at);
    if (text[at] == '{' || text[at] == '[') {
        std::size_t depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                // Brackets inside a string do not count.
                const auto end = string_end(text, i);
                if (!end)
                    return std::nullopt;
                i = *end - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return std::nullopt;
    }
    // A number or a literal runs to the next delimiter.
    std::size_t end = at;
    while (end < text.size() && !is_space(text[end]) && text[end] != ',' && text[end] != '}' && text[end] != ']')
        ++end;
    return end == at ? std::nullopt : std::optional<std::size_t>(end);
}

Result<ObjectSpan> read_object(std::string_view text, std::size_t open)
{
    ObjectSpan object;
    object.open = open;
    std::size_t at = skip_space(text, open + 1);
    if (at < text.size() && text[at] == '}') {
        object.close = at;
        return object;
    }
    for (;;) {
        if (at >= text.size() || text[at] != '"')
            return fail(MALFORMED);
        const auto key_end = string_end(text, at);
        if (!key_end)
            return fail(MALFORMED);
        // The key as the program reads it, escapes decoded.
        const auto key = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
            text.begin() + static_cast<std::ptrdiff_t>(*key_end), nullptr, false);
        if (!key.is_string())
            return fail(MALFORMED);
        Member member { key.get<std::string>(), at, 0, 0 };
        at = skip_space(text, *key_end);
        if (at >= text.size() || text[at] != ':')
            return fail(MALFORMED);
        member.value_start = skip_space(text, at + 1);
        const auto end = value_end(text, member.value_start);
        if (!end)
            return fail(MALFORMED);
        member.value_end = *end;
        object.members.push_back(std::move(member));
        at = skip_space(text, *end);
        if (at < text.size() && text[at] == ',') {
            at = skip_space(text, at + 1);
        } else if (at < text.size() && text[at] == '}') {
            object.close = at;
            return object;
        } else {
            return fail(MALFORMED);
        }
    }
}

// The blanks that open the line holding `at`.
std::string line_indent(std::string_view text, std::size_t at)
{
    const auto newline = text.substr(0, at).rfind('\n');
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::size_t end = start;
    while (end < at && (text[end] == ' ' || text[end] == '\t'))
        ++end;
    return std::string(text.substr(start, end - start));
}

// The file's first line end; a file written on Windows keeps CRLF.
std::string_view line_end_of(std::string_view text)
{
    const auto newline = text.find('\n');
    return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
}

Layout layout_of(std::string_view text, const ObjectSpan& object)
{
    const std::string outer = line_indent(text, object.open);
    const std::string_view line_end = line_end_of(text);
    if (object.members.empty()) {
        const std::string unit = outer.find('\t') != std::string::npos ? "\t" : "  ";
        return { true, outer + unit, unit, line_end };
    }
    const std::size_t first = object.members.front().key_start;
    if (text.substr(object.open, first - object.open).find('\n') == std::string_view::npos)
        return { false, {}, {}, line_end };
    const std::string indent = line_indent(text, first);
    const bool deeper = indent.size() > outer.size() && indent.starts_with(outer);
    return { true, indent, deeper ? indent.substr(outer.size()) : std::string("  "), line_end };
}

std::string render(const Json& value, const Layout& layout)
{
    if (!layout.multiline)
        return value.dump();
    const std::string text = layout.unit.find('\t') != std::string::npos
        ? value.dump(1, '\t')
        : value.dump(static_cast<int>(layout.unit.size()), ' ');
    // Inner lines continue at the member's indentation.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n')
            out.append(layout.line_end).append(layout.indent);
        else
            out += c;
    }
    return out;
}

std::string spliced(std::string_view text, std::size_t from, std::size_t to, std::string_view insert)
{
    std::string out;
    out.reserve(text.size() + insert.size());
    out.append(text.substr(0, from)).append(insert).append(text.substr(to));
    return out;
}

std::string with_member(std::string_view text, const ObjectSpan& object, const std::string& key, const Json& value)
{
    const Layout layout = layout_of(text, object);
    const std::string member = Json(key).dump() + (layout.multiline ? ": " : ":") + render(value, layout);
    if (object.members.empty())
        return spliced(text, object.open + 1, object.close,
            std::string(layout.line_end) + layout.indent + member + std::string(layout.line_end) + line_indent(text, object.open));
    const std::size_t end = object.members.back().value_end;
    return spliced(text, end, end, (layout.multiline ? "," + std::string(layout.line_end) + layout.indent : std::string(",")) + member);
}

std::string with_value(std::string_view text, const ObjectSpan& object, const Member& member, const Json& value)
{
    Layout layout = layout_of(text, object);
    layout.indent = line_indent(text, member.key_start);
    return spliced(text, member.value_start, member.value_end, render(value, layout));
}

Result<std::string> set_member(std::string_view text, const MemberEdit& edit)
{
    std::size_t at = skip_space(text, text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0);
    if (at >= text.size() || text[at] != '{')
        return fail("the top level is not an object");
    for (std::size_t level = 0; level < edit.path.size(); ++level) {
        TRY(object, read_object(text, at));
        const std::string& key = edit.path[level];
        const bool last = level + 1 == edit.path.size();
        // What goes in at this level: the value, wrapped in the objects of the rest of the path.
        Json nested = edit.value;
        for (std::size_t inner = edit.path.size() - 1; inner > level; --inner) {
            Json wrapped = Json::object();
            wrapped[edit.path[inner]] = std::move(nested);
            nested = std::move(wrapped);
        }
        const auto found = std::find_if(
            object.members.begin(), object.members.end(), [&](const Member& member) { return member.key == key; });
        if (found == object.members.end())
            return with_member(text, object, key, nested);
        const std::string_view old = text.substr(found->value_start, found->value_end - found->value_start);
        if (last || old == "null")
            return with_value(text, object, *found, nested);
        if (!old.starts_with('{'))
            return fail(key + " is not an object");
        at = found->value_start;
    }
    return fail("no member was named");
}

} // namespace

Result<nlohmann::json> parse_strict(std::string_view text)
{
    using Parsed = nlohmann::json;
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    const Parsed::parser_callback_t watch = [&](int, Parsed::parse_event_t event, Parsed& parsed) {
        using Event = Parsed::parse_event_t;
        if (event == Event::object_start)
            open_objects.emplace_back();
        else if (event == Event::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == Event::key && !open_objects.empty() && parsed.is_string()
            && !open_objects.back().insert(parsed.get<std::string>()).second && !repeated)
            repeated = parsed.get<std::string>();
        return true;
    };
    auto value = json::parse<Parsed>(text, watch);
    if (!value)
        return value;
    if (repeated)
        return fail("the key \"" + *repeated + "\" appears twice in one object");
    return value;
}

Result<std::string> set_members(std::string_view text, std::span<const MemberEdit> edits)
{
    std::string current(text);
    for (const auto& edit : edits) {
        TRY(next, set_member(current, edit));
        current = std::move(next);
    }
    return current;
}

} // namespace agents
