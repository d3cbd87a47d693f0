// Git's ignore rules over arbitrary bytes: an ignore file comes from the repository being walked,
// so its lines and the paths they are tried on are outside input. The bytes before the first NUL
// are the file, the rest is a path. Whatever they hold, the lines parse to patterns that match in
// bounded time (the fuzzer's time-out), a path escaped byte by byte matches itself and nothing
// longer, and "**" and "*" match as git's rules say.
#include "ignore/patterns.h"

#include "check.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view input = fuzz_bytes(data, size);
    const std::size_t split = input.find('\0');
    const std::string_view text = input.substr(0, split);
    const std::string_view path = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    ignore::Source source { "", ignore::parse_file(text) };
    for (const ignore::Pattern& pattern : source.patterns) {
        FUZZ_CHECK(pattern.literal <= pattern.glob.size());
        FUZZ_CHECK(pattern.glob.substr(0, pattern.literal).find_first_of("*?[\\") == std::string::npos);
        (void)ignore::wildmatch(pattern.glob, path);
    }
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::vector<const ignore::Source*> sources = { &source };
    for (const bool folder : { false, true })
        (void)ignore::judge(sources, path, name, folder);

    std::string escaped;
    for (const char c : path) {
        escaped += '\\';
        escaped += c;
    }
    FUZZ_CHECK(ignore::wildmatch(escaped, path));
    FUZZ_CHECK(!ignore::wildmatch(escaped, std::string(path) + "x"));
    FUZZ_CHECK(ignore::wildmatch("**", path));
    FUZZ_CHECK(ignore::wildmatch("*", path) == (path.find('/') == std::string_view::npos));
    return 0;
}
