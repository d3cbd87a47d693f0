// Command handlers of the Git feature.
#include "git/commands.h"

#include "dispatch/dispatch.h"
#include "git/git.h"

namespace cmd {

namespace {

template <class T>
Json list_json(const std::vector<T>& items)
{
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(git::to_json(item));
    return list;
}

// The commands that take the folder and one text and answer null.
Result<Json> workdir_and(dispatch::Call& call, std::string_view key,
    Result<void> (*action)(const std::string& folder, const std::string& value))
{
    TRY(workdir, call.text("workdir"));
    TRY(value, call.text(key));
    auto done = action(workdir, value);
    if (!done)
        return fail(std::move(done.error()));
    return Json(nullptr);
}

} // namespace

Result<Json> git_find_repositories(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(repositories, git::find_repositories(workdir));
    return list_json(repositories);
}

Result<Json> git_status(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(status, git::status(workdir));
    return git::to_json(status);
}

Result<Json> git_list_branches(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(branches, git::list_branches(workdir));
    return list_json(branches);
}

Result<Json> git_diff(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(path, call.text("path"));
    TRY(staged, call.flag("staged"));
    TRY(text, git::diff(workdir, path, staged));
    return Json(std::move(text));
}

Result<Json> git_stage(dispatch::Call& call) { return workdir_and(call, "path", git::stage); }

Result<Json> git_unstage(dispatch::Call& call) { return workdir_and(call, "path", git::unstage); }

Result<Json> git_commit(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(message, call.text("message"));
    TRY(output, git::commit(workdir, message));
    return Json(std::move(output));
}

Result<Json> git_create_branch(dispatch::Call& call) { return workdir_and(call, "branch", git::create_branch); }

Result<Json> git_switch_branch(dispatch::Call& call) { return workdir_and(call, "branch", git::switch_branch); }

Result<Json> git_delete_branch(dispatch::Call& call) { return workdir_and(call, "branch", git::delete_branch); }

Result<Json> git_pull(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(output, git::pull(workdir));
    return Json(std::move(output));
}

Result<Json> git_push(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(output, git::push(workdir));
    return Json(std::move(output));
}

} // namespace cmd
