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

Result<Json> null_when_done(Result<void> done)
{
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

Result<Json> git_stage(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(path, call.text("path"));
    return null_when_done(git::stage(workdir, path));
}

Result<Json> git_unstage(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(path, call.text("path"));
    return null_when_done(git::unstage(workdir, path));
}

Result<Json> git_commit(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(message, call.text("message"));
    TRY(output, git::commit(workdir, message));
    return Json(std::move(output));
}

Result<Json> git_create_branch(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(branch, call.text("branch"));
    return null_when_done(git::create_branch(workdir, branch));
}

Result<Json> git_switch_branch(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(branch, call.text("branch"));
    return null_when_done(git::switch_branch(workdir, branch));
}

Result<Json> git_delete_branch(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(branch, call.text("branch"));
    return null_when_done(git::delete_branch(workdir, branch));
}

// Pull only fast-forwards: diverged branches are git's refusal, shown as the error.
Result<Json> git_pull(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(output, git::run_git_success(workdir, { "pull", "--ff-only" }));
    return Json(std::move(output));
}

Result<Json> git_push(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(output, git::run_git_success(workdir, { "push" }));
    return Json(std::move(output));
}

} // namespace cmd
