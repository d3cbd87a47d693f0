// Speech model downloads; not in this build yet.
#include "stt/download.h"

namespace stt {

Result<std::filesystem::path> download_model(shell::App&, const std::string&, const std::string&)
{
    return fail("stt_download_model is not available in this build yet");
}

Result<std::filesystem::path> download_parakeet(shell::App&)
{
    return fail("stt_download_parakeet is not available in this build yet");
}

} // namespace stt
