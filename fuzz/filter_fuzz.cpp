// The indexing filter's content rules on arbitrary text: a file's verdict stays the same when its
// content is framed by line breaks, as no credential's shape reaches across one, so every rule
// treats the content's first and last bytes as it treats those of a line. The first byte picks
// the file name, and with it how bare words are read.
#include "memory/filter.h"

#include "check.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr const char* NAMES[] = { "notes.txt", "app.py", "config.yaml", "settings.json", "config" };
    if (size == 0)
        return 0;
    const char* name = NAMES[data[0] % std::size(NAMES)];
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool verdict = memory::indexer::is_sensitive_file(name, content);
    FUZZ_CHECK(memory::indexer::is_sensitive_file(name, "\n" + std::string(content) + "\n") == verdict);
    return 0;
}
