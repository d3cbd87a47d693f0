// Command handlers of file access and file search.
#include "files/commands.h"

#include "dispatch/dispatch.h"

namespace cmd {

Result<Json> read_dir(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    return dispatch::not_available(call);
}

Result<Json> read_file(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    return dispatch::not_available(call);
}

Result<Json> write_file(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    TRY(content, call.text("content"));
    return dispatch::not_available(call);
}

Result<Json> search_files(dispatch::Call& call)
{
    TRY(root, call.text("root"));
    TRY(query, call.text("query"));
    TRY(limit, call.count("limit"));
    return dispatch::not_available(call);
}

} // namespace cmd
