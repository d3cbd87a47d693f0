// Command handlers of the Git feature.
#include "git/commands.h"

#include "git/git.h"

namespace cmd {

namespace {

template <class T>
Json git_list_json(const std::vector<T>& items)
{
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(git::to_json(item));
    return list;
}

} // namespace

Result<Json> git_find_repositories(const GitFolderArgs& args)
{
    TRY(repositories, git::find_repositories(args.workdir));
    return git_list_json(repositories);
}

Result<Json> git_status(const GitFolderArgs& args)
{
    TRY(status, git::status(args.workdir));
    return git::to_json(status);
}

Result<Json> git_list_branches(const GitFolderArgs& args)
{
    TRY(branches, git::list_branches(args.workdir));
    return git_list_json(branches);
}

Result<std::string> git_diff(const GitDiffArgs& args) { return git::diff(args.workdir, args.path, args.staged); }

Result<void> git_stage(const GitPathArgs& args) { return git::stage(args.workdir, args.path); }

Result<void> git_unstage(const GitPathArgs& args) { return git::unstage(args.workdir, args.path); }

Result<std::string> git_commit(const GitCommitArgs& args) { return git::commit(args.workdir, args.message); }

Result<void> git_create_branch(const GitBranchArgs& args) { return git::create_branch(args.workdir, args.branch); }

Result<void> git_switch_branch(const GitBranchArgs& args) { return git::switch_branch(args.workdir, args.branch); }

Result<void> git_delete_branch(const GitBranchArgs& args) { return git::delete_branch(args.workdir, args.branch); }

Result<std::string> git_pull(const GitFolderArgs& args) { return git::pull(args.workdir); }

Result<std::string> git_push(const GitFolderArgs& args) { return git::push(args.workdir); }

} // namespace cmd
