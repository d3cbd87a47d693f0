// The shell's own page command.
#include "shell/commands.h"

#include "shell/app.h"

namespace cmd {

Result<void> eval_webview(shell::App& app, const EvalWebviewArgs& args)
{
    return app.eval_webview(args.label, args.script);
}

} // namespace cmd
