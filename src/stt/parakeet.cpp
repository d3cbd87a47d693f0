// The Parakeet runner; not in this build yet.
#include "stt/parakeet.h"

namespace stt::parakeet {

class Model { };

Result<std::shared_ptr<Model>> load(const std::filesystem::path&)
{
    return fail("the onnxruntime runner is not in this build");
}

Result<std::string> transcribe(Model&, std::span<const float>, const std::optional<std::string>&)
{
    return fail("the onnxruntime runner is not in this build");
}

} // namespace stt::parakeet
