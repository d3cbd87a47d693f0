// Command handlers of file access and file search.
#include "files/commands.h"

#include "files/files.h"

namespace cmd {

Result<Json> read_dir(const PathArgs& args)
{
    TRY(entries, files::read_dir(args.path));
    return Json(entries);
}

Result<std::string> read_file(const PathArgs& args)
{
    return files::read_file(args.path);
}

Result<void> write_file(const WriteFileArgs& args)
{
    return files::write_file(args.path, args.content);
}

Result<Json> search_files(const SearchFilesArgs& args)
{
    TRY(matches, files::search_files(args.root, args.query, args.limit));
    return Json(matches);
}

} // namespace cmd
