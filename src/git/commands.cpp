// Command handlers of the Git feature.
#include "git/commands.h"

#include "dispatch/dispatch.h"

namespace cmd {

namespace {

Result<Json> workdir_only(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    return dispatch::not_available(call);
}

Result<Json> workdir_and(dispatch::Call& call, std::string_view key)
{
    TRY(workdir, call.text("workdir"));
    TRY(value, call.text(key));
    return dispatch::not_available(call);
}

} // namespace

Result<Json> git_find_repositories(dispatch::Call& call) { return workdir_only(call); }
Result<Json> git_status(dispatch::Call& call) { return workdir_only(call); }
Result<Json> git_list_branches(dispatch::Call& call) { return workdir_only(call); }

Result<Json> git_diff(dispatch::Call& call)
{
    TRY(workdir, call.text("workdir"));
    TRY(path, call.text("path"));
    TRY(staged, call.flag("staged"));
    return dispatch::not_available(call);
}

Result<Json> git_stage(dispatch::Call& call) { return workdir_and(call, "path"); }
Result<Json> git_unstage(dispatch::Call& call) { return workdir_and(call, "path"); }
Result<Json> git_commit(dispatch::Call& call) { return workdir_and(call, "message"); }
Result<Json> git_create_branch(dispatch::Call& call) { return workdir_and(call, "branch"); }
Result<Json> git_switch_branch(dispatch::Call& call) { return workdir_and(call, "branch"); }
Result<Json> git_delete_branch(dispatch::Call& call) { return workdir_and(call, "branch"); }
Result<Json> git_pull(dispatch::Call& call) { return workdir_only(call); }
Result<Json> git_push(dispatch::Call& call) { return workdir_only(call); }

} // namespace cmd
