// The shell's own page command: a script run in a web view, by its label.
#pragma once

#include "core/fields.h"
#include "core/result.h"

#include <array>
#include <string>

namespace shell {
class App;
}

namespace cmd {

struct EvalWebviewArgs {
    std::string label;
    std::string script;
    static constexpr auto table()
    {
        return std::array { fields::field<&EvalWebviewArgs::label>("label"), fields::field<&EvalWebviewArgs::script>("script") };
    }
};

Result<void> eval_webview(shell::App& app, const EvalWebviewArgs& args);

} // namespace cmd
