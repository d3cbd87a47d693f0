// Command handlers of the Git feature, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"

#include <array>
#include <string>

namespace cmd {

struct GitFolderArgs {
    std::string workdir;
    static constexpr auto table() { return std::array { fields::field<&GitFolderArgs::workdir>("workdir") }; }
};

struct GitDiffArgs {
    std::string workdir;
    std::string path;
    bool staged = false;
    static constexpr auto table()
    {
        using A = GitDiffArgs;
        return std::array { fields::field<&A::workdir>("workdir"), fields::field<&A::path>("path"),
            fields::field<&A::staged>("staged") };
    }
};

struct GitPathArgs {
    std::string workdir;
    std::string path;
    static constexpr auto table()
    {
        return std::array { fields::field<&GitPathArgs::workdir>("workdir"), fields::field<&GitPathArgs::path>("path") };
    }
};

struct GitCommitArgs {
    std::string workdir;
    std::string message;
    static constexpr auto table()
    {
        using A = GitCommitArgs;
        return std::array { fields::field<&A::workdir>("workdir"), fields::field<&A::message>("message") };
    }
};

struct GitBranchArgs {
    std::string workdir;
    std::string branch;
    static constexpr auto table()
    {
        using A = GitBranchArgs;
        return std::array { fields::field<&A::workdir>("workdir"), fields::field<&A::branch>("branch") };
    }
};

Result<Json> git_find_repositories(const GitFolderArgs& args);
Result<Json> git_status(const GitFolderArgs& args);
Result<Json> git_list_branches(const GitFolderArgs& args);
Result<std::string> git_diff(const GitDiffArgs& args);
Result<void> git_stage(const GitPathArgs& args);
Result<void> git_unstage(const GitPathArgs& args);
Result<std::string> git_commit(const GitCommitArgs& args);
Result<void> git_create_branch(const GitBranchArgs& args);
Result<void> git_switch_branch(const GitBranchArgs& args);
Result<void> git_delete_branch(const GitBranchArgs& args);
Result<std::string> git_pull(const GitFolderArgs& args);
Result<std::string> git_push(const GitFolderArgs& args);

} // namespace cmd
