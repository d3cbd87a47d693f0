// The Parakeet engine: our own runner of the model folder on onnxruntime.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace stt::parakeet {

class Model;

// Loads the folder's graphs and vocabulary (int8 weights); errors are the runner's texts.
Result<std::shared_ptr<Model>> load(const std::filesystem::path& folder);

// 16 kHz mono samples in, text out. The model detects the language itself; the hint is kept
// for engines that take one.
Result<std::string> transcribe(Model& model, std::span<const float> samples, const std::optional<std::string>& language);

} // namespace stt::parakeet
