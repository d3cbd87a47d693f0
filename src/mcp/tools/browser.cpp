// browser_manage: a space's browser address and history steps, announced to the page; there is
// no way to run a script in the page.
#include "mcp/tools/browser.h"

#include "core/text.h"
#include "mcp/tools.h"
#include "mcp/tools/workspace_state.h"

namespace mcp::tools {

namespace {

bool is_http(std::string_view address)
{
    return address.starts_with("http://") || address.starts_with("https://");
}

ToolAnswer navigate(BrambleyardMcp& handler, const std::string& space, const std::string& key,
    const std::optional<std::string>& url)
{
    const std::string_view text = url ? text::trim(*url) : std::string_view();
    if (text.empty())
        return tool_error("url is required");
    const std::string address = navigation_address(text);
    if (!is_http(address))
        return tool_error("Only HTTP(S) navigation is allowed");
    TRY_VOID(save_store(handler, key, address));
    TRY_VOID(emit_change(handler, { "browser", space, { { "action", "navigate" }, { "url", address } }, {}, {}, {} }));
    return success_json({ { "action", "navigate" }, { "spaceId", space }, { "url", address } });
}

} // namespace

std::string encode_query(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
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
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 15];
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

ToolAnswer browser_manage(BrambleyardMcp& handler, const BrowserParams& params)
{
    TRY(space, resolve_space_id(handler, params.space_id));
    const std::string key = "brambleyard-browser-" + space;
    const auto stored = load_store(handler, key);
    const Json address = stored && *stored ? Json(**stored) : Json(nullptr);
    switch (params.action) {
    case BrowserAction::Status:
        return success_json({ { "spaceId", space }, { "url", address } });
    case BrowserAction::Navigate:
        return navigate(handler, space, key, params.url);
    default: {
        const std::string action(wire_name(params.action));
        TRY_VOID(emit_change(handler, { "browser", space, { { "action", action } }, {}, {}, {} }));
        return success_json({ { "action", action }, { "spaceId", space }, { "url", address } });
    }
    }
}

ToolAnswer workspaces_list(BrambleyardMcp& handler)
{
    TRY(list, spaces(handler));
    Json workspaces = Json::array();
    for (const auto& space : list)
        workspaces.push_back(to_json(space));
    const auto active = load_store(handler, ACTIVE_SPACE_KEY);
    return success_json({ { "workspaces", std::move(workspaces) },
        { "activeSpaceId", active && *active ? Json(**active) : Json(nullptr) } });
}

} // namespace mcp::tools
