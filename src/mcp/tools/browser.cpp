// browser_manage: a space's browser address and history steps, announced to the page; there is
// no way to run a script in the page.
#include "mcp/tools/browser.h"

#include "core/text.h"
#include "mcp/tools.h"
#include "mcp/tools/workspace.h"

namespace mcp::tools {

namespace {

bool is_http(std::string_view address)
{
    return address.starts_with("http://") || address.starts_with("https://");
}

ToolAnswer navigate(const ToolCall& call, const std::string& key, const std::optional<std::string>& url)
{
    const std::string_view text = url ? text::trim(*url) : std::string_view();
    if (text.empty())
        return tool_error("url is required");
    const std::string address = navigation_address(text);
    if (!is_http(address))
        return tool_error("Only HTTP(S) navigation is allowed");
    TRY_VOID(spaces::save_text(call.data_dir, key, address));
    TRY_VOID(emit_change(call, { "browser", call.space, { { "action", "navigate" }, { "url", address } }, {}, {}, {} }));
    return success_json({ { "action", "navigate" }, { "spaceId", call.space }, { "url", address } });
}

} // namespace

std::string encode_query(std::string_view text)
{
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved)
            encoded += c;
        else if (byte == ' ')
            encoded += '+';
        else {
            encoded += '%';
            encoded += text::hex(std::string_view(&c, 1), text::HexCase::Upper);
        }
    }
    return encoded;
}

std::string navigation_address(std::string_view text, std::string_view search_base)
{
    if (is_http(text))
        return std::string(text);
    if (text.starts_with("localhost") || text.starts_with("127."))
        return "http://" + std::string(text);
    if (text.find('.') != std::string_view::npos)
        return "https://" + std::string(text);
    return std::string(search_base) + "/search?q=" + encode_query(text);
}

ToolAnswer browser_manage(ToolCall& call, const BrowserParams& params)
{
    const std::string key = spaces::browser_key(call.space);
    const auto stored = spaces::load_text(call.data_dir, key);
    const Json address = stored && *stored ? Json(**stored) : Json(nullptr);
    switch (params.action) {
    case BrowserAction::Status:
        return success_json({ { "spaceId", call.space }, { "url", address } });
    case BrowserAction::Navigate:
        return navigate(call, key, params.url);
    default: {
        const std::string action(wire_name(params.action));
        TRY_VOID(emit_change(call, { "browser", call.space, { { "action", action } }, {}, {}, {} }));
        return success_json({ { "action", action }, { "spaceId", call.space }, { "url", address } });
    }
    }
}

ToolAnswer workspaces_list(ToolCall& call)
{
    const auto& list = call.state().spaces();
    if (!list)
        return fail(list.error());
    Json workspaces = Json::array();
    for (const auto& space : *list)
        workspaces.push_back(to_json(space));
    const auto& active = call.state().active();
    return success_json({ { "workspaces", std::move(workspaces) },
        { "activeSpaceId", active && *active ? Json(**active) : Json(nullptr) } });
}

} // namespace mcp::tools
