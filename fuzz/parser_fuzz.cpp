// The symbol parser on arbitrary text: symbols come in line order, every span ends at or after
// its start and within the file, and the linear span search agrees with a plain scan forward
// from each declaring line; the imports-only scan finds the same imports. The first byte picks
// the language.
#include "core/text.h"
#include "memory/lines.h"
#include "memory/parser.h"

#include "check.h"

#include <cstdint>

namespace {

using memory::parser::Language;

constexpr Language LANGUAGES[] = {
    Language::TypeScript, Language::Tsx, Language::JavaScript, Language::Rust, Language::Python, Language::Go,
    Language::Java, Language::CSharp, Language::C, Language::Cpp, Language::Swift, Language::Markdown,
    Language::Html, Language::Css,
};

// The end line (0-based) as the rules state it, scanning forward from the declaring line.
std::size_t brace_end(const std::vector<std::string_view>& lines, std::size_t start)
{
    long depth = 0;
    bool opened = false;
    for (std::size_t j = start; j < lines.size(); ++j) {
        for (char c : lines[j]) {
            if (c == '}') {
                --depth;
            } else if (c == '{') {
                ++depth;
                opened = true;
            }
        }
        if (opened && depth < 1)
            return j;
        if (!opened && text::trim_end(lines[j]).ends_with(';'))
            return j;
    }
    return opened ? lines.size() - 1 : start;
}

std::size_t indent_end(const std::vector<std::string_view>& lines, std::size_t start)
{
    const auto indent = [&](std::size_t j) { return lines[j].size() - text::trim_start(lines[j]).size(); };
    for (std::size_t j = start + 1; j < lines.size(); ++j)
        if (!text::trim_start(lines[j]).empty() && indent(j) <= indent(start))
            return j - 1;
    return lines.size() - 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Language language = LANGUAGES[data[0] % std::size(LANGUAGES)];
    const std::string_view text = fuzz_bytes(data + 1, size - 1);
    const auto source = memory::parser::parse_source(language, text);
    const auto lines = text::split_lines(text);
    std::uint32_t previous = 0;
    for (const auto& symbol : source.symbols) {
        FUZZ_CHECK(symbol.start_line > previous);
        FUZZ_CHECK(symbol.end_line >= symbol.start_line);
        FUZZ_CHECK(symbol.end_line <= lines.size());
        previous = symbol.start_line;
        const std::size_t start = symbol.start_line - 1;
        if (language == Language::Markdown)
            continue;
        const std::size_t expected = language == Language::Python ? indent_end(lines, start) : brace_end(lines, start);
        FUZZ_CHECK(symbol.end_line == expected + 1);
    }
    if (language == Language::Html || language == Language::Css)
        FUZZ_CHECK(source.symbols.empty());
    FUZZ_CHECK(memory::parser::parse_source(language, text, memory::parser::Scan::ImportsOnly).imports == source.imports);
    return 0;
}
