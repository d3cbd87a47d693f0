// Command handlers of file access and file search.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> read_dir(dispatch::Call& call);
Result<Json> read_file(dispatch::Call& call);
Result<Json> write_file(dispatch::Call& call);
Result<Json> search_files(dispatch::Call& call);

} // namespace cmd
