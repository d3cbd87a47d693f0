// Command handlers of the Git feature.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> git_find_repositories(dispatch::Call& call);
Result<Json> git_status(dispatch::Call& call);
Result<Json> git_list_branches(dispatch::Call& call);
Result<Json> git_diff(dispatch::Call& call);
Result<Json> git_stage(dispatch::Call& call);
Result<Json> git_unstage(dispatch::Call& call);
Result<Json> git_commit(dispatch::Call& call);
Result<Json> git_create_branch(dispatch::Call& call);
Result<Json> git_switch_branch(dispatch::Call& call);
Result<Json> git_delete_branch(dispatch::Call& call);
Result<Json> git_pull(dispatch::Call& call);
Result<Json> git_push(dispatch::Call& call);

} // namespace cmd
