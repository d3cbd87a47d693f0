// Command handlers of file access and file search.
#include "files/commands.h"

#include "dispatch/dispatch.h"
#include "files/files.h"

namespace cmd {

Result<Json> read_dir(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    TRY(entries, files::read_dir(path));
    return Json(entries);
}

Result<Json> read_file(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    TRY(content, files::read_file(path));
    return Json(std::move(content));
}

Result<Json> write_file(dispatch::Call& call)
{
    TRY(path, call.text("path"));
    TRY(content, call.text("content"));
    TRY_VOID(files::write_file(path, content));
    return Json(nullptr);
}

Result<Json> search_files(dispatch::Call& call)
{
    TRY(root, call.text("root"));
    TRY(query, call.text("query"));
    TRY(limit, call.count("limit"));
    TRY(matches, files::search_files(root, query, limit));
    return Json(matches);
}

} // namespace cmd
