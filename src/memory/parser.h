// The source symbol parser: a line scanner that finds a file's language, its declared symbols
// with their line spans and signatures, and its import specifiers. Pure; never fails.
#pragma once

#include "memory/models.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory::parser {

enum class Language {
    TypeScript, Tsx, JavaScript, Rust, Python, Go, Java, CSharp, C, Cpp, Swift, Html, Css, Markdown, Config, Text,
};

// The name stored in files.language ("typescript", "cpp", ...).
std::string_view stored_name(Language language);

// From the file name and its extension only.
Language language_of(const std::filesystem::path& path);

struct Symbol {
    std::string kind;
    std::string name;
    std::string signature; // empty when the declaring text is empty
    std::uint32_t start_line = 0;
    std::uint32_t end_line = 0;
};

struct Source {
    std::vector<Symbol> symbols;
    std::vector<std::string> imports;
};

struct ParsedFile {
    std::vector<models::ParsedSymbol> symbols;
    std::vector<std::string> imports;
    std::string language;
};

// What a scan looks for: the import specifiers alone skip the symbol rules and the spans.
enum class Scan { Everything, ImportsOnly };

Source parse_source(Language language, std::string_view text, Scan scan = Scan::Everything);
ParsedFile parse_file(const std::filesystem::path& path, std::string_view text);
// parse_file(path, text).imports, at a fraction of the cost.
std::vector<std::string> parse_imports(const std::filesystem::path& path, std::string_view text);

// The text between the first quote (single or double) and the next one of the same kind.
std::optional<std::string> quoted_value(std::string_view text);

} // namespace memory::parser
