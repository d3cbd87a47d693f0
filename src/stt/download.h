// Speech model downloads into the application's stt-model folder.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>

namespace shell {
class App;
}

namespace stt {

Result<std::filesystem::path> download_model(shell::App& app, const std::string& dest_dir, const std::string& model);
Result<std::filesystem::path> download_parakeet(shell::App& app);

} // namespace stt
