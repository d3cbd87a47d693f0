// Command handlers of the agent integrations, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace workbench {
struct Workbench;
}

namespace cmd {

struct ListSessionsArgs {
    std::string agent;
    std::optional<std::string> cwd;
    std::optional<std::uint64_t> limit;
    static constexpr auto table()
    {
        using A = ListSessionsArgs;
        return std::array { fields::field<&A::agent>("agent"), fields::field<&A::cwd>("cwd"),
            fields::field<&A::limit>("limit", fields::USIZE) };
    }
};

struct ListSkillsArgs {
    std::optional<std::string> project_path;
    static constexpr auto table() { return std::array { fields::field<&ListSkillsArgs::project_path>("projectPath") }; }
};

Result<Json> get_mcp_client_statuses(workbench::Workbench& bench);
Result<Json> configure_mcp_clients(workbench::Workbench& bench);
Result<Json> list_agent_sessions(const ListSessionsArgs& args);
Result<Json> list_agent_skills(const ListSkillsArgs& args);
Result<Json> get_claude_usage();
Result<Json> get_codex_usage();
Result<Json> get_claude_rate_limits();
Result<Json> get_claude_plan_usage();

} // namespace cmd
