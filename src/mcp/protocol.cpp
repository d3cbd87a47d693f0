// JSON-RPC framing and the MCP methods the server answers; every other method is not found.
#include "mcp/protocol.h"

#include "mcp/router.h"

#include <algorithm>
#include <iterator>

namespace mcp {

const std::string_view INSTRUCTIONS =
    "Control the local brambleyard desktop application. Use workspace_health when the user asks for overall project "
    "state or diagnostics. Before broad file search or reading many files, call memory_context_for_task for compact "
    "shared codebase context; use its source paths and freshness, and fall back to direct files when evidence is "
    "insufficient. Refresh memory after material code changes. Record durable decisions and a structured handoff "
    "after substantial work. Use git_manage for structured Git operations and browser_manage only for safe browser "
    "navigation. List workspaces before targeting an unknown space. Read lists/boards before destructive changes. App "
    "logs are captured stdout/stderr from launchers in the Apps tab.";

namespace {

bool valid_id(const Json& id)
{
    return id.is_string() || id.is_number_integer();
}

Json result_response(const Json& id, Json result)
{
    return Json { { "jsonrpc", "2.0" }, { "id", id }, { "result", std::move(result) } };
}

Json initialize_result(const Json& params)
{
    return {
        { "protocolVersion", negotiated_version(params) },
        { "capabilities", { { "tools", Json::object() } } },
        { "serverInfo", { { "name", SERVER_NAME }, { "version", SERVER_VERSION } } },
        { "instructions", INSTRUCTIONS },
    };
}

// The tool and its arguments that a tools/call names, or the protocol error that answers it.
struct Named {
    const Tool* tool = nullptr;
    const Json* arguments = nullptr;
};

std::expected<Named, Json> named_tool(const Message& request)
{
    const Json& params = request.params;
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
        return std::unexpected(error_response(request.id, INVALID_PARAMS, "invalid params: a tool name is required"));
    const Tool* tool = find_tool(params["name"].get_ref<const std::string&>());
    if (!tool)
        return std::unexpected(error_response(request.id, INVALID_PARAMS, "tool not found"));
    static const Json NO_ARGUMENTS = Json::object();
    const auto arguments = params.find("arguments");
    const bool absent = arguments == params.end() || arguments->is_null();
    if (!absent && !arguments->is_object())
        return std::unexpected(error_response(request.id, INVALID_PARAMS, "invalid params: arguments must be an object"));
    return Named { tool, absent ? &NO_ARGUMENTS : &*arguments };
}

} // namespace

Json tool_response(const Json& id, ToolAnswer answer)
{
    if (!answer)
        return error_response(id, answer.error().code, answer.error().message);
    // Moved, not copied: an answer can be megabytes.
    Json content = Json::array({ { { "type", "text" }, { "text", std::move(answer->text) } } });
    return result_response(id, { { "content", std::move(content) }, { "isError", answer->is_error } });
}

namespace {

Json call_tool(BrambleyardMcp& handler, const Message& request)
{
    auto named = named_tool(request);
    if (!named)
        return std::move(named.error());
    return tool_response(request.id, named->tool->call(handler, *named->arguments));
}

} // namespace

std::expected<Message, ProtocolError> read_message(const Json& body)
{
    const auto invalid = [](std::string reason) {
        return std::unexpected(ProtocolError { INVALID_REQUEST, "Invalid Request: " + std::move(reason) });
    };
    if (body.is_array())
        return invalid("batches are not supported");
    if (!body.is_object())
        return invalid("a message is a JSON object");
    const auto version = body.find("jsonrpc");
    if (version == body.end() || *version != "2.0")
        return invalid("jsonrpc must be \"2.0\"");
    Message message;
    const auto method = body.find("method");
    const auto id = body.find("id");
    if (method != body.end()) {
        if (!method->is_string())
            return invalid("method must be a string");
        message.method = method->get<std::string>();
        const auto params = body.find("params");
        if (params != body.end()) {
            if (!params->is_object() && !params->is_array())
                return invalid("params must be an object");
            message.params = *params;
        }
        if (id == body.end()) {
            message.kind = MessageKind::Notification;
            return message;
        }
        if (!valid_id(*id))
            return invalid("id must be a string or an integer");
        message.id = *id;
        message.kind = MessageKind::Request;
        return message;
    }
    if (id != body.end() && valid_id(*id) && (body.contains("result") || body.contains("error"))) {
        message.kind = MessageKind::Response;
        message.id = *id;
        return message;
    }
    return invalid("not a request, notification or response");
}

bool supported_version(std::string_view version)
{
    return std::find(std::begin(PROTOCOL_VERSIONS), std::end(PROTOCOL_VERSIONS), version) != std::end(PROTOCOL_VERSIONS);
}

std::string_view negotiated_version(const Json& params)
{
    const Json* asked = params.is_object() ? json::find_member(params, "protocolVersion") : nullptr;
    if (asked && asked->is_string()) {
        const auto& version = asked->get_ref<const std::string&>();
        for (const std::string_view known : PROTOCOL_VERSIONS)
            if (known == version)
                return known;
    }
    return PROTOCOL_VERSION;
}

bool takes_batches(std::string_view version)
{
    return version == "2025-03-26";
}

std::string client_name(const Json& params)
{
    const Json* info = params.is_object() ? json::find_member(params, "clientInfo") : nullptr;
    const Json* name = info && info->is_object() ? json::find_member(*info, "name") : nullptr;
    return name && name->is_string() ? name->get<std::string>() : std::string();
}

Json error_response(const Json& id, int code, std::string_view message)
{
    return Json { { "jsonrpc", "2.0" }, { "id", id }, { "error", { { "code", code }, { "message", message } } } };
}

Json answer(BrambleyardMcp& handler, const Message& request)
{
    if (request.method == "initialize")
        return result_response(request.id, initialize_result(request.params));
    if (request.method == "ping")
        return result_response(request.id, Json::object());
    if (request.method == "tools/list")
        return result_response(request.id, tool_list());
    if (request.method == "tools/call")
        return call_tool(handler, request);
    return error_response(request.id, METHOD_NOT_FOUND, "Method not found");
}

void answer_tool_call(std::shared_ptr<BrambleyardMcp> handler, const Message& request,
    std::function<void(std::optional<Json> response)> done)
{
    auto named = named_tool(request);
    if (!named)
        return done(std::move(named.error()));
    named->tool->start(std::move(handler), *named->arguments, [id = request.id, done](std::optional<ToolAnswer> answer) {
        if (!answer)
            return done(std::nullopt);
        done(tool_response(id, std::move(*answer)));
    });
}

} // namespace mcp
