// Command handlers of the terminal sessions.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace dispatch {
class Call;
}

namespace cmd {

Result<Json> create_pty(dispatch::Call& call);
Result<Json> write_pty(dispatch::Call& call);
Result<Json> resize_pty(dispatch::Call& call);
Result<Json> kill_pty(dispatch::Call& call);

} // namespace cmd
