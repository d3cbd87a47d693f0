#include "memory/parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace parser = memory::parser;

std::filesystem::path data_file(const char* name)
{
    return std::filesystem::path(BRAMBLEYARD_SOURCE_DIR) / "tests/memory/data" / name;
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct ScanCase {
    std::string name;
    std::string path;
    std::string input;
    std::vector<std::string> expected;
};

std::vector<ScanCase> read_cases(const std::filesystem::path& file)
{
    std::vector<ScanCase> cases;
    enum class Section { Header, Input, Expect } section = Section::Header;
    for (const std::string& line : read_lines(file)) {
        if (line.starts_with("== ")) {
            cases.push_back({ line.substr(3), {}, {}, {} });
            section = Section::Header;
        } else if (cases.empty()) {
            continue;
        } else if (line == "--- input") {
            section = Section::Input;
        } else if (line == "--- expect") {
            section = Section::Expect;
        } else if (section == Section::Header && line.starts_with("path: ")) {
            cases.back().path = line.substr(6);
        } else if (section == Section::Input) {
            cases.back().input += line + "\n";
        } else if (section == Section::Expect && !line.empty() && line != "nothing") {
            cases.back().expected.push_back(line);
        }
    }
    return cases;
}

std::vector<std::string> describe(const parser::ParsedFile& parsed)
{
    std::vector<std::string> out;
    for (const std::string& specifier : parsed.imports)
        out.push_back("import " + specifier);
    for (const auto& symbol : parsed.symbols)
        out.push_back(symbol.kind + " " + symbol.name + " " + std::to_string(symbol.start_line) + "-"
            + std::to_string(symbol.end_line));
    return out;
}

TEST(Parser, LanguageTable)
{
    const auto lines = read_lines(data_file("languages.txt"));
    ASSERT_GT(lines.size(), 40u);
    for (const std::string& line : lines) {
        if (line.empty() || line.starts_with('#'))
            continue;
        const std::size_t blank = line.rfind(' ');
        SCOPED_TRACE(line);
        EXPECT_EQ(parser::parse_file(line.substr(0, blank), "").language, line.substr(blank + 1));
    }
}

TEST(Parser, ScannerCases)
{
    const auto cases = read_cases(data_file("parser_cases.txt"));
    ASSERT_GT(cases.size(), 30u);
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Imports come first in the description, so expected lines are sorted the same way.
        std::vector<std::string> expected;
        for (const auto& line : c.expected)
            if (line.starts_with("import "))
                expected.push_back(line);
        for (const auto& line : c.expected)
            if (!line.starts_with("import "))
                expected.push_back(line);
        const auto parsed = parser::parse_file(c.path, c.input);
        EXPECT_EQ(describe(parsed), expected);
        EXPECT_EQ(parser::parse_imports(c.path, c.input), parsed.imports);
    }
}

TEST(Parser, SignaturesAndLines)
{
    struct Case {
        std::string path, input;
        std::optional<std::string> signature;
    };
    const Case cases[] = {
        { "a.rs", "  pub fn new() -> Self {{\r\n}\r\n", "pub fn new() -> Self" },
        { "a.md", "  ## Heading  \n", "  ## Heading  " },
        { "a.ts", "export const f = async () => {\n", "export const f = async () =>" },
        { "a.c", "return total(x);", "return total(x);" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parser::parse_file(c.path, c.input);
        ASSERT_EQ(parsed.symbols.size(), 1u);
        EXPECT_EQ(parsed.symbols[0].signature, c.signature);
    }
    // A final newline starts no line; CRLF endings count as one.
    const auto parsed = parser::parse_file("a.md", "# A\r\ntext\r\n");
    ASSERT_EQ(parsed.symbols.size(), 1u);
    EXPECT_EQ(parsed.symbols[0].end_line, 2u);
}

TEST(Parser, UnicodeNamesAndQuotedValues)
{
    const auto parsed = parser::parse_file("a.ts", "class Größe$1 {}\nfunction 名前() {}\n");
    ASSERT_EQ(parsed.symbols.size(), 2u);
    EXPECT_EQ(parsed.symbols[0].name, "Größe$1");
    EXPECT_EQ(parsed.symbols[1].name, "名前");

    struct Case {
        std::string text;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        { "import x from \"a'b\"", "a'b" },
        { "import 'a\"b'", "a\"b" },
        { "import `a`", std::nullopt },
        { "import 'open", std::nullopt },
        { "''", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parser::quoted_value(c.text), c.value);
    }
}

// Ten thousand declarations whose block opens only on the last line: all run to the end.
TEST(Parser, SpansOfManyUnopenedDeclarations)
{
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "class A\n";
    text += "{\n";
    const auto parsed = parser::parse_file("A.java", text);
    ASSERT_EQ(parsed.symbols.size(), 10000u);
    EXPECT_EQ(parsed.symbols[0].end_line, 10001u);
    EXPECT_EQ(parsed.symbols[9999].end_line, 10001u);
}

} // namespace
