// git_manage: the Git view's operations on a repository of the space, through the same Git
// functions and in the same lane as the Git view's commands on that repository. Its row finds the
// repository; an approval is asked for before the lane is taken, so the view is not held up while
// the user decides. Every success is announced with the result.
#include "core/text.h"
#include "git/git.h"
#include "mcp/tools.h"
#include "mcp/tools/repository.h"
#include "mcp/tools/workspace.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <system_error>

namespace mcp::tools {

namespace {

constexpr std::string_view OUTSIDE = "Repository must be inside the workspace and contain .git";

// Inside by whole path components; the folder itself counts.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f)
            return false;
    return true;
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error)
        return fail(text::os_error(error));
    return resolved;
}

Json status_json(const git::GitStatusResult& status)
{
    return git::to_json(status);
}

Json branches_json(const std::vector<git::GitBranchInfo>& branches)
{
    Json list = Json::array();
    for (const auto& branch : branches)
        list.push_back(git::to_json(branch));
    return list;
}


// The text a changing action needs, trimmed, or the tool error naming it.
std::expected<std::string, ToolAnswer> needed(const std::optional<std::string>& value, std::string_view key)
{
    const std::string_view text = value ? text::trim(*value) : std::string_view();
    if (text.empty())
        return std::unexpected(tool_error(std::string(key) + " is required"));
    return std::string(text);
}

// What the user approves before a changing action runs; none for the others.
std::optional<std::pair<std::string_view, std::string>> approval(
    GitAction action, const std::string& repo, const std::string& field)
{
    switch (action) {
    case GitAction::Commit:
        return std::pair { std::string_view("Create Git commit"), "Commit in " + repo + ": " + field };
    case GitAction::DeleteBranch:
        return std::pair { std::string_view("Delete Git branch"), "Delete branch " + field + " in " + repo };
    case GitAction::Pull:
        return std::pair { std::string_view("Pull Git changes"), "Pull remote changes into " + repo };
    case GitAction::Push:
        return std::pair { std::string_view("Push Git changes"), "Push local commits from " + repo };
    default:
        return std::nullopt;
    }
}

Result<Json> run(const std::string& repo, const GitParams& params, const std::string& field)
{
    switch (params.action) {
    case GitAction::Status: {
        TRY(status, git::status(repo));
        return Json { { "repository", repo }, { "status", status_json(status) } };
    }
    case GitAction::Diff: {
        const bool staged = params.staged.value_or(false);
        TRY(diff, git::diff(repo, field, staged));
        return Json { { "diff", std::move(diff) }, { "path", field }, { "repository", repo }, { "staged", staged } };
    }
    case GitAction::Stage: {
        TRY_VOID(git::stage(repo, field));
        TRY(status, git::status(repo));
        return Json { { "staged", field }, { "status", status_json(status) } };
    }
    case GitAction::Unstage: {
        TRY_VOID(git::unstage(repo, field));
        TRY(status, git::status(repo));
        return Json { { "status", status_json(status) }, { "unstaged", field } };
    }
    case GitAction::Commit: {
        TRY(output, git::commit(repo, field));
        TRY(status, git::status(repo));
        return Json { { "output", output }, { "repository", repo }, { "status", status_json(status) } };
    }
    case GitAction::Branches: {
        TRY(branches, git::list_branches(repo));
        return Json { { "branches", branches_json(branches) }, { "repository", repo } };
    }
    case GitAction::CreateBranch: {
        TRY_VOID(git::create_branch(repo, field));
        TRY(branches, git::list_branches(repo));
        return Json { { "branches", branches_json(branches) }, { "created", field } };
    }
    case GitAction::SwitchBranch: {
        TRY_VOID(git::switch_branch(repo, field));
        TRY(status, git::status(repo));
        return Json { { "status", status_json(status) }, { "switched", field } };
    }
    case GitAction::DeleteBranch: {
        TRY_VOID(git::delete_branch(repo, field));
        TRY(branches, git::list_branches(repo));
        return Json { { "branches", branches_json(branches) }, { "deleted", field } };
    }
    case GitAction::Pull: {
        TRY(output, git::pull(repo));
        TRY(status, git::status(repo));
        return Json { { "output", output }, { "repository", repo }, { "status", status_json(status) } };
    }
    default: {
        TRY(output, git::push(repo));
        TRY(status, git::status(repo));
        return Json { { "output", output }, { "repository", repo }, { "status", status_json(status) } };
    }
    }
}

// The field the action needs, and its name; none for the others.
const char* needed_field(GitAction action)
{
    switch (action) {
    case GitAction::Diff:
    case GitAction::Stage:
    case GitAction::Unstage:
        return "path";
    case GitAction::Commit:
        return "message";
    case GitAction::CreateBranch:
    case GitAction::SwitchBranch:
    case GitAction::DeleteBranch:
        return "branch";
    default:
        return nullptr;
    }
}

} // namespace

Result<std::string> resolve_repository(const std::string& workdir, const std::optional<std::string>& repository)
{
    TRY(folder, canonical_path(workdir));
    const std::string_view wanted = repository ? text::trim(*repository) : std::string_view();
    if (wanted.empty()) {
        if (git::is_git_repository(folder.string()))
            return text::lossy_utf8(folder.string());
        TRY(found, git::find_repositories(folder.string()));
        if (found.empty())
            return fail("No Git repository found in this workspace");
        return found.front().path;
    }
    TRY(chosen, canonical_path(folder / std::filesystem::path(std::string(wanted))));
    if (!is_within(chosen, folder) || !git::is_git_repository(chosen.string()))
        return fail(std::string(OUTSIDE));
    return text::lossy_utf8(chosen.string());
}

// What a call announces to the page: its result, but a diff without its text. The page only
// refreshes on the announcement, and a diff can be megabytes, which every window would parse.
Json announcement(GitAction action, const Json& done)
{
    if (action != GitAction::Diff)
        return done;
    Json kept = Json::object();
    for (const auto& [key, value] : done.items())
        if (key != "diff")
            kept[key] = value;
    return kept;
}

std::expected<RepositoryTarget, ToolAnswer> resolve_target(const ToolCall& call, const GitParams& params)
{
    auto folder = required_workdir(call);
    if (!folder)
        return std::unexpected(tool_error(std::move(folder.error())));
    auto repository = resolve_repository(*folder, params.repository);
    if (!repository)
        return std::unexpected(tool_error(std::move(repository.error())));
    return RepositoryTarget { std::move(*folder), std::move(*repository) };
}

ToolAnswer git_manage(ToolCall& call, const GitParams& params, RepositoryTarget& target)
{
    const std::string repo = target.repository;
    std::string field;
    if (const char* name = needed_field(params.action)) {
        const auto& value = params.action == GitAction::Commit ? params.message
            : std::string_view(name) == "path"                 ? params.path
                                                               : params.branch;
        auto text = needed(value, name);
        if (!text)
            return std::move(text.error());
        field = std::move(*text);
    }
    auto act = [repo, params, field](const ToolCall& call) -> ToolAnswer {
        return call.in_lane(lanes::path_lane(repo), [repo, params, field](const ToolCall& call) -> ToolAnswer {
            auto result = run(repo, params, field);
            if (!result)
                return tool_error(std::move(result.error()));
            const Json& done = *result;
            // The page only refreshes on it; a failed announcement does not undo the action.
            static_cast<void>(emit_change(call, { "git", call.space, announcement(params.action, done), {}, {}, {} }));
            return success_json(done);
        });
    };
    if (const auto asked = approval(params.action, repo, field))
        return call.ask(std::string(asked->first), asked->second, act);
    return act(call);
}

} // namespace mcp::tools
