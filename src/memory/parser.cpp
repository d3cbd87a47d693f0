// The line scanner: per-language import and symbol rules on trimmed lines, then line spans from
// prefix brace depths (or indentation for Python) in time linear in the file.
#include "memory/parser.h"

#include "core/text.h"
#include "memory/lines.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

namespace memory::parser {

namespace {

// One row of the name table. The language field documents the row, since stored_name reads the
// name by position alone.
struct LanguageName {
    Language language;
    std::string_view name;
};

// stored_name indexes this table with the numeric value of Language, so row order must equal
// enumerator order. A language inserted in the middle of the enum needs its row at the same
// position, or the later languages get a neighbour's name.
constexpr std::array<LanguageName, 16> NAMES = { {
    { Language::TypeScript, "typescript" }, { Language::Tsx, "tsx" }, { Language::JavaScript, "javascript" },
    { Language::Rust, "rust" }, { Language::Python, "python" }, { Language::Go, "go" }, { Language::Java, "java" },
    { Language::CSharp, "csharp" }, { Language::C, "c" }, { Language::Cpp, "cpp" }, { Language::Swift, "swift" },
    { Language::Html, "html" }, { Language::Css, "css" }, { Language::Markdown, "markdown" },
    { Language::Config, "config" }, { Language::Text, "text" },
} };

struct Extension {
    std::string_view extension;
    Language language;
};

// Keys are lower case and carry no dot, because language_of lowers the file name and cuts the
// extension just after the last dot. The list is searched from the front, so with a repeated key
// the earlier row would win.
constexpr std::array<Extension, 40> EXTENSIONS = { {
    { "ts", Language::TypeScript }, { "mts", Language::TypeScript }, { "cts", Language::TypeScript },
    { "tsx", Language::Tsx },
    { "js", Language::JavaScript }, { "mjs", Language::JavaScript }, { "cjs", Language::JavaScript },
    { "jsx", Language::JavaScript },
    { "rs", Language::Rust }, { "py", Language::Python }, { "pyi", Language::Python }, { "go", Language::Go },
    { "java", Language::Java }, { "cs", Language::CSharp }, { "c", Language::C }, { "h", Language::C },
    { "cc", Language::Cpp }, { "hh", Language::Cpp }, { "cpp", Language::Cpp }, { "cxx", Language::Cpp },
    { "hpp", Language::Cpp }, { "hxx", Language::Cpp },
    { "swift", Language::Swift }, { "html", Language::Html }, { "htm", Language::Html },
    { "css", Language::Css }, { "scss", Language::Css }, { "sass", Language::Css }, { "less", Language::Css },
    { "md", Language::Markdown }, { "mdx", Language::Markdown }, { "markdown", Language::Markdown },
    { "json", Language::Config }, { "jsonc", Language::Config }, { "yaml", Language::Config },
    { "yml", Language::Config }, { "toml", Language::Config }, { "ini", Language::Config },
    { "xml", Language::Config }, { "conf", Language::Config },
} };

// Whole file names in lower case, compared after the extension lookup has found nothing.
constexpr std::array<std::string_view, 3> CONFIG_NAMES = { "makefile", "justfile", "dockerfile" };

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The caller must already have checked that text starts with prefix. Nothing is compared here, and
// substr throws when prefix is longer than text.
std::string_view after(std::string_view text, std::string_view prefix)
{
    return text.substr(prefix.size());
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Treats characters as a set, not as a suffix: with ";." both "a.b;" and "a.b.;" become "a.b".
std::string_view trim_end_chars(std::string_view text, std::string_view characters)
{
    while (!text.empty() && contains(characters, text.substr(text.size() - 1, 1)))
        text.remove_suffix(1);
    return text;
}

std::string_view trim_chars(std::string_view text, std::string_view characters)
{
    while (!text.empty() && contains(characters, text.substr(0, 1)))
        text.remove_prefix(1);
    return trim_end_chars(text, characters);
}

// The longest run of letters, digits, "_" and "$" at the start of `text`.
std::string_view name_run(std::string_view text)
{
    // end moves past a code point after that code point has been accepted, so the cut falls on a
    // code point boundary and never inside a multi-byte letter. For "run(x)" the loop stops at "("
    // and returns "run"; a text starting with "(" gives an empty view.
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end;
        const char32_t c = text::next_code_point(text, next);
        if (!(c == '_' || c == '$' || is_letter_or_digit(c)))
            break;
        end = next;
    }
    return text.substr(0, end);
}

// Stricter than name_run: the whole view must qualify, "$" is refused, and the first code point
// may not be a digit. Thus "x1" passes, while "1x", "a.b" and the empty view fail.
bool is_identifier(std::string_view name)
{
    if (name.empty())
        return false;
    std::size_t i = 0;
    const char32_t first = text::next_code_point(name, i);
    if (!(first == '_' || is_letter(first)))
        return false;
    while (i < name.size()) {
        const char32_t c = text::next_code_point(name, i);
        if (!(c == '_' || is_letter_or_digit(c)))
            return false;
    }
    return true;
}

// A table row for match_keywords. The word keeps its trailing space, so the keyword has to be
// followed by a space in the line and the name is read right after it.
struct Keyword {
    std::string_view word;
    std::string_view kind;
};

constexpr std::array<Keyword, 5> SCRIPT_KEYWORDS = { {
    { "interface ", "interface" }, { "class ", "class" }, { "type ", "type" }, { "enum ", "enum" },
    { "function ", "function" },
} };
constexpr std::array<Keyword, 7> RUST_KEYWORDS = { {
    { "fn ", "function" }, { "struct ", "struct" }, { "enum ", "enum" }, { "trait ", "trait" }, { "type ", "type" },
    { "mod ", "module" }, { "impl ", "impl" },
} };
// Order matters beyond priority: the first BRACE_KEYWORDS rows are shared with Java, C#, C and
// C++, so a word meant for Swift alone has to go after them.
constexpr std::array<Keyword, 8> SWIFT_KEYWORDS = { {
    { "class ", "class" }, { "struct ", "struct" }, { "interface ", "interface" }, { "enum ", "enum" },
    { "protocol ", "protocol" }, { "func ", "function" }, { "actor ", "actor" }, { "extension ", "extension" },
} };
// Java, C#, C and C++ use the first five of Swift's.
constexpr std::size_t BRACE_KEYWORDS = 5;

// Both fields are views: kind points at literals in the tables and rules, name points into the
// scanned line. A result must be copied before the text goes away, which scan_code does when it
// builds the symbol.
struct Found {
    std::string_view kind;
    std::string_view name;
};

// None lets the caller try its fallback rule, while Stop means a keyword was present without a
// usable name, so the fallback must not run.
enum class Match { None, Symbol, Stop };

// The first keyword whose first occurrence starts t or follows a byte that is not an ASCII
// letter or digit decides the line.
template <std::size_t N>
Match match_keywords(std::string_view t, const std::array<Keyword, N>& keywords, std::size_t count, Found& found)
{
    // Table order decides, not position in the line: a keyword listed earlier wins even if a later
    // one stands further left.
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = t.find(keywords[k].word);
        // The byte before the keyword guards against word endings: in "subclass Foo" the "class "
        // follows a "b" and is passed over. The loop then goes on to the next keyword without
        // looking for a second occurrence of this one.
        if (at == std::string_view::npos || (at > 0 && is_ascii_alnum(t[at - 1])))
            continue;
        const std::string_view name = name_run(t.substr(at + keywords[k].word.size()));
        // An anonymous "export default function () {" ends here, because "(" follows the keyword
        // and the name run is empty.
        if (name.empty())
            return Match::Stop;
        found = { keywords[k].kind, name };
        return Match::Symbol;
    }
    return Match::None;
}

// Recognises functions assigned to a name, such as "const add = (a, b) => a + b", which yields
// "add" from the part before the first equals sign.
std::optional<Found> arrow_rule(std::string_view t)
{
    const std::size_t equals = t.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    // The arrow is looked for after the first "=", so an arrow that has no assignment before it
    // does not count: in "items.map(x => x.id)" the first "=" belongs to the arrow itself, and the
    // rest, "> x.id)", holds no "=>".
    const std::string_view rest = t.substr(equals + 1);
    if (!text::trim_start(rest).starts_with("async ") && !contains(rest, "=>"))
        return std::nullopt;
    const std::string_view word = last_word(t.substr(0, equals));
    if (word.empty())
        return std::nullopt;
    return Found { "function", trim_end_chars(word, ":") };
}

// Finds functions that no keyword announces, as in "int main(int argc) {". The word before the
// first parenthesis becomes the name, provided the line also has an opening brace or ends in a
// semicolon.
std::optional<Found> call_rule(std::string_view t)
{
    const std::size_t paren = t.find('(');
    if (paren == std::string_view::npos || !(contains(t, "{") || t.ends_with(';')))
        return std::nullopt;
    // Control statements have the same shape as a definition, for example "while (x) {", and would
    // otherwise become symbols named after the statement.
    for (std::string_view control : { "if", "for", "while", "switch", "catch" })
        if (t.starts_with(control))
            return std::nullopt;
    // Pointer and reference marks stick to the name in declarations such as "char *label(int
    // id);", so "*label" is reduced to "label" before the identifier test.
    const std::string_view name = trim_chars(text::trim(last_word(t.substr(0, paren))), "*&");
    if (!is_identifier(name))
        return std::nullopt;
    return Found { "function", name };
}

// A symbol of `kind` named by the name run at the start of `rest`; none when the run is empty.
std::optional<Found> named(std::string_view kind, std::string_view rest)
{
    const std::string_view name = name_run(rest);
    if (name.empty())
        return std::nullopt;
    return Found { kind, name };
}

std::optional<Found> python_rule(std::string_view t)
{
    // The modifier is dropped first, so "async def run(self):" goes through the same branch as a
    // plain def and is named "run".
    if (t.starts_with("async "))
        t = after(t, "async ");
    std::string_view kind;
    std::string_view rest;
    if (t.starts_with("def ")) {
        kind = "function";
        rest = after(t, "def ");
    } else if (t.starts_with("class ")) {
        kind = "class";
        rest = after(t, "class ");
    } else {
        return std::nullopt;
    }
    return named(kind, rest);
}

std::optional<Found> go_rule(std::string_view t)
{
    std::string_view kind;
    std::string_view rest;
    if (t.starts_with("func ")) {
        kind = "function";
        rest = after(t, "func ");
        // A method has its receiver before the name: for "func (s *Server) Run() {" the text up to
        // the first ")" is skipped and "Run" is left for the name run. An unclosed receiver gives
        // no symbol.
        if (rest.starts_with("(")) {
            const std::size_t close = rest.find(')');
            if (close == std::string_view::npos)
                return std::nullopt;
            rest = text::trim(rest.substr(close + 1));
        }
    } else if (t.starts_with("type ")) {
        rest = after(t, "type ");
        // The leading space keeps the word apart from the type's own name: "Server struct {" is a
        // struct, while "Celsius float64" falls through to the plain kind "type".
        kind = contains(rest, " struct") ? "struct" : contains(rest, " interface") ? "interface" : "type";
    } else {
        return std::nullopt;
    }
    return named(kind, rest);
}

// Expects a trimmed line and yields at most one symbol for it. Keyword tables go first; the arrow
// or call rule runs when no keyword matched, and a Stop result suppresses it.
std::optional<Found> find_symbol(Language language, std::string_view t)
{
    Found found;
    switch (language) {
    case Language::TypeScript:
    case Language::Tsx:
    case Language::JavaScript: {
        const Match match = match_keywords(t, SCRIPT_KEYWORDS, SCRIPT_KEYWORDS.size(), found);
        if (match == Match::Symbol)
            return found;
        return match == Match::Stop ? std::nullopt : arrow_rule(t);
    }
    case Language::Rust:
        // Rust has no fallback rule, so None and Stop end the same way here.
        if (match_keywords(t, RUST_KEYWORDS, RUST_KEYWORDS.size(), found) == Match::Symbol)
            return found;
        return std::nullopt;
    case Language::Java:
    case Language::CSharp:
    case Language::C:
    case Language::Cpp:
    case Language::Swift: {
        const std::size_t count = language == Language::Swift ? SWIFT_KEYWORDS.size() : BRACE_KEYWORDS;
        const Match match = match_keywords(t, SWIFT_KEYWORDS, count, found);
        if (match == Match::Symbol)
            return found;
        return match == Match::Stop ? std::nullopt : call_rule(t);
    }
    case Language::Python:
        return python_rule(t);
    case Language::Go:
        return go_rule(t);
    default:
        return std::nullopt;
    }
}

// Expects a trimmed line and returns the module text as written, without resolving it to a file.
// At most one specifier comes from a line, so "import os, sys" in Python gives "os".
std::optional<std::string> find_import(Language language, std::string_view t)
{
    switch (language) {
    case Language::TypeScript:
    case Language::Tsx:
    case Language::JavaScript:
        // An export counts as an import when it re-exports, as in "export { a } from './b'", which
        // gives "./b". If the line has no complete quoted string, quoted_value returns nothing and
        // no import is recorded.
        if (t.starts_with("import ") || (t.starts_with("export ") && contains(t, " from ")))
            return quoted_value(t);
        return std::nullopt;
    case Language::Rust: {
        if (!t.starts_with("use "))
            return std::nullopt;
        // The semicolon goes first, then a brace group is cut off: "use std::{fs, io};" becomes
        // "std::{fs, io}" and finally "std".
        std::string_view rest = text::trim(trim_end_chars(after(t, "use "), ";"));
        if (const std::size_t group = rest.find("::{"); group != std::string_view::npos)
            rest = rest.substr(0, group);
        return std::string(rest);
    }
    case Language::Python:
        if (t.starts_with("import "))
            return std::string(trim_end_chars(first_word(after(t, "import ")), ","));
        if (t.starts_with("from ")) {
            const std::string_view rest = after(t, "from ");
            // The text between the two keywords is kept whole, so relative forms survive: "from .
            // import x" gives ".".
            if (const std::size_t at = rest.find(" import "); at != std::string_view::npos)
                return std::string(rest.substr(0, at));
        }
        return std::nullopt;
    case Language::Go:
        if (t.starts_with("import "))
            return quoted_value(after(t, "import "));
        return std::nullopt;
    case Language::Java:
    case Language::CSharp:
    case Language::Swift: {
        std::string_view prefix;
        if (language != Language::Swift && t.starts_with("using "))
            prefix = "using ";
        else if (t.starts_with("import "))
            prefix = "import ";
        else
            return std::nullopt;
        return std::string(trim_end_chars(after(t, prefix), ";."));
    }
    case Language::C:
    case Language::Cpp:
        // Both delimiter styles reduce to the bare path: "#include <vector>" gives "vector". The
        // space after the directive is trimmed before the brackets and quotes, which would
        // otherwise not be at the ends.
        if (t.starts_with("#include"))
            return std::string(trim_chars(text::trim(after(t, "#include")), "<>\""));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Smallest index at or after `from` whose value is at most `limit`, over a tree of minimums:
// each query costs O(log n), so spans stay linear in the file whatever its shape.
class FirstAtMost {
public:
    // The size is rounded up to a power of two so that the tree is complete. Node 1 is the root,
    // node i has children 2i and 2i + 1, and value k sits at m_size + k; five values give m_size 8
    // and leaves 8 to 15.
    explicit FirstAtMost(const std::vector<std::int64_t>& values)
    {
        while (m_size < values.size())
            m_size *= 2;
        // Unused leaves hold the maximum, so a query with any smaller limit cannot return an index
        // past the real values.
        m_tree.assign(2 * m_size, std::numeric_limits<std::int64_t>::max());
        std::copy(values.begin(), values.end(), m_tree.begin() + static_cast<std::ptrdiff_t>(m_size));
        // Parents are filled from the highest index down, because each needs both children
        // finished. With a single leaf the loop does not run, as that leaf is already the root.
        for (std::size_t i = m_size - 1; i > 0; --i)
            m_tree[i] = std::min(m_tree[2 * i], m_tree[2 * i + 1]);
    }

    // from may lie past the last value; the range test in the recursion then yields nothing, which
    // lets IndentSpans ask about the line after the last one.
    std::optional<std::size_t> find(std::size_t from, std::int64_t limit) const
    {
        return find(1, 0, m_size, from, limit);
    }

private:
    // The node covers the half-open range from low to high.
    std::optional<std::size_t> find(std::size_t node, std::size_t low, std::size_t high, std::size_t from,
        std::int64_t limit) const
    {
        // Drops subtrees that end before from or whose minimum is already too large. A subtree
        // that lies wholly at or after from and passes this test must contain an answer, so dead
        // ends occur just along the path to from, which keeps the query logarithmic.
        if (high <= from || m_tree[node] > limit)
            return std::nullopt;
        if (high - low == 1)
            return low;
        const std::size_t middle = (low + high) / 2;
        // The left half is tried first, which is what makes the result the smallest index.
        if (auto left = find(2 * node, low, middle, from, limit))
            return left;
        return find(2 * node + 1, middle, high, from, limit);
    }

    std::size_t m_size = 1;
    std::vector<std::int64_t> m_tree;
};

// Being the largest size_t, it compares greater than a real line index, so end can write
// "semicolon < open" without a separate case for a missing brace.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// End lines (0-based) of blocks opened by braces: the first line, from the one that first opens
// a brace, where the depth counted from the declaring line falls below 1; before any brace, a
// line ending in ";" ends the declaration.
class BraceSpans {
public:
    // Precomputes, in one forward and one backward pass, what end needs for any start line. The
    // two lookup vectors have one extra NONE entry, so the backward pass can read i + 1 on the
    // last line too.
    explicit BraceSpans(const std::vector<std::string_view>& lines)
        : m_depth_after(lines.size())
        , m_next_open(lines.size() + 1, NONE)
        , m_next_semicolon(lines.size() + 1, NONE)
    {
        std::int64_t depth = 0;
        std::vector<bool> opens(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            for (char c : lines[i]) {
                if (c == '{') {
                    ++depth;
                    // Recorded separately from the depth, because a line such as "{ }" opens a
                    // block yet leaves the depth unchanged.
                    opens[i] = true;
                } else if (c == '}') {
                    --depth;
                }
            }
            // The value is taken after the whole line, so a block opened and closed on one line
            // has a net effect of zero. The type is signed because surplus closing braces can take
            // the depth below zero.
            m_depth_after[i] = depth;
        }
        for (std::size_t i = lines.size(); i-- > 0;) {
            m_next_open[i] = opens[i] ? i : m_next_open[i + 1];
            m_next_semicolon[i] = text::trim_end(lines[i]).ends_with(';') ? i : m_next_semicolon[i + 1];
        }
        // The tree copies the depths when it is constructed, so it can be built only once they are
        // all filled in; the pointer permits this late construction.
        m_lowest = std::make_unique<FirstAtMost>(m_depth_after);
    }

    // start must be a valid line index. Without a brace or a semicolon from there on, the
    // declaration is its own single line.
    std::size_t end(std::size_t start) const
    {
        const std::size_t open = m_next_open[start];
        const std::size_t semicolon = m_next_semicolon[start];
        // The comparison is strict: when both are on the same line, as in "int f() { return 1; }",
        // the brace rule decides.
        if (semicolon != NONE && semicolon < open)
            return semicolon;
        if (open == NONE)
            return start;
        // The base is the depth just before the declaring line, so nested blocks work. For "class
        // A {", "void g() {", "}", "}" the depths after each line are 1, 2, 1, 0; g starts at
        // index 1 with base 1 and ends at index 2.
        const std::int64_t base = start == 0 ? 0 : m_depth_after[start - 1];
        // The search starts at the opening line, not at start: with the brace on a line of its
        // own, the declaring line still has the base depth and would be returned as the end.
        if (auto closing = m_lowest->find(open, base))
            return *closing;
        // A block that is never closed runs to the last line.
        return m_depth_after.size() - 1;
    }

private:
    std::vector<std::int64_t> m_depth_after;
    std::vector<std::size_t> m_next_open;
    std::vector<std::size_t> m_next_semicolon;
    std::unique_ptr<FirstAtMost> m_lowest;
};

// Python blocks end before the first later line that is not blank and is indented no deeper.
class IndentSpans {
public:
    explicit IndentSpans(const std::vector<std::string_view>& lines)
        : m_indent(lines.size())
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view rest = text::trim_start(lines[i]);
            // Blank lines get the maximum so that they cannot end a block. Indentation is counted
            // in bytes, so a tab weighs the same as one space.
            m_indent[i] = rest.empty() ? std::numeric_limits<std::int64_t>::max()
                                       : static_cast<std::int64_t>(lines[i].size() - rest.size());
        }
        m_lowest = std::make_unique<FirstAtMost>(m_indent);
    }

    // start must be a line with text, since a blank one would carry the maximum as its own
    // indentation and match whatever follows.
    std::size_t end(std::size_t start) const
    {
        const std::int64_t own = m_indent[start];
        if (auto next = m_lowest->find(start + 1, own))
            return *next - 1;
        return m_indent.size() - 1;
    }

private:
    std::vector<std::int64_t> m_indent;
    std::unique_ptr<FirstAtMost> m_lowest;
};

// Turns headings into consecutive sections. The level is ignored, so a subheading also ends the
// section above it.
void scan_markdown(const std::vector<std::string_view>& lines, Source& source)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view rest = text::trim_start(lines[i]);
        if (!rest.starts_with('#'))
            continue;
        // A line made of "#" alone gives npos, which min turns into the line's length; the title
        // is then empty and the line is skipped.
        const std::size_t hashes = std::min(rest.find_first_not_of('#'), rest.size());
        const std::string_view title = text::trim(rest.substr(hashes));
        if (title.empty())
            continue;
        if (!source.symbols.empty())
            source.symbols.back().end_line = static_cast<std::uint32_t>(i);
        // The end is provisionally the last line of the file, which stays correct for the final
        // section because no later heading overwrites it.
        source.symbols.push_back({ "section", std::string(title), std::string(lines[i]),
            static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(lines.size()) });
    }
}

// Looks for the patterns as plain substrings within single lines and collects the value after
// each. Imports therefore come out by line, then by pattern, and repeated values are kept.
void scan_markup(Language language, const std::vector<std::string_view>& lines, Source& source)
{
    static constexpr std::array<std::string_view, 4> HTML_PATTERNS = { "src", "href", "url", "@import" };
    static constexpr std::array<std::string_view, 2> CSS_PATTERNS = { "url", "@import" };
    const std::string_view* patterns = language == Language::Html ? HTML_PATTERNS.data() : CSS_PATTERNS.data();
    const std::size_t count = language == Language::Html ? HTML_PATTERNS.size() : CSS_PATTERNS.size();
    for (std::string_view line : lines) {
        for (std::size_t p = 0; p < count; ++p) {
            const std::string_view pattern = patterns[p];
            // The step is part of the loop header, so a continue in the body moves on to the next
            // occurrence of the same pattern.
            for (std::size_t at = line.find(pattern); at != std::string_view::npos;
                 at = line.find(pattern, at + pattern.size())) {
                const std::string_view rest = line.substr(at + pattern.size());
                std::optional<std::string> value;
                if (pattern == "url") {
                    const std::size_t open = rest.find('(');
                    if (open == std::string_view::npos)
                        continue;
                    const std::string_view inside = rest.substr(open + 1);
                    // A quoted value is tried first, so a ")" inside the quotes does not cut it
                    // short. Otherwise the text up to ")" is used, as in "url(img/a.png)".
                    value = quoted_value(inside);
                    if (!value) {
                        const std::size_t close = inside.find(')');
                        if (close == std::string_view::npos)
                            continue;
                        // Removes a quote that has no partner: "url('a.png)" has no complete
                        // quoted string, and this path still gives "a.png".
                        value = std::string(trim_chars(text::trim(inside.substr(0, close)), "'\""));
                    }
                } else if (pattern == "@import") {
                    value = quoted_value(rest);
                } else {
                    const std::size_t equals = rest.find('=');
                    if (equals == std::string_view::npos)
                        continue;
                    value = quoted_value(rest.substr(equals + 1));
                }
                if (!value)
                    continue;
                const std::string_view trimmed = text::trim(*value);
                // Empty attributes such as href="" produce an empty value, which is dropped here.
                if (!trimmed.empty())
                    source.imports.emplace_back(trimmed);
            }
        }
    }
}

// Works in two passes: the first collects imports and symbols line by line, the second fills in
// the end lines. It needs source.symbols to be empty on entry, because starts and symbols are
// matched by index afterwards.
void scan_code(Language language, const std::vector<std::string_view>& lines, Scan scan, Source& source)
{
    // Entry k is the 0-based line of source.symbols[k], so both must grow together.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view t = text::trim(lines[i]);
        if (t.empty() || t.starts_with("//"))
            continue;
        // Elsewhere such lines are attributes or directives, for example "#[derive(Debug)]" in
        // Rust. C and C++ need them for includes; Python comments pass through, but match none of
        // the Python rules.
        if (t.starts_with('#') && language != Language::C && language != Language::Cpp
            && language != Language::Python)
            continue;
        if (auto specifier = find_import(language, t))
            source.imports.push_back(std::move(*specifier));
        if (scan == Scan::ImportsOnly)
            continue;
        if (auto found = find_symbol(language, t)) {
            // Removes the opening brace and then the space before it, so "void f() {" is stored as
            // "void f()".
            const std::string_view signature = text::trim(trim_end_chars(t, "{"));
            source.symbols.push_back({ std::string(found->kind), std::string(found->name), std::string(signature),
                static_cast<std::uint32_t>(i + 1), 0 });
            starts.push_back(i);
        }
    }
    // Avoids building the span tables when there is nothing to measure, which includes every
    // imports-only scan.
    if (starts.empty())
        return;
    if (language == Language::Python) {
        // The spans are built once for the file and queried per symbol; the + 1 turns the 0-based
        // end into the 1-based, inclusive number stored beside start_line.
        const IndentSpans spans(lines);
        for (std::size_t k = 0; k < starts.size(); ++k)
            source.symbols[k].end_line = static_cast<std::uint32_t>(spans.end(starts[k]) + 1);
    } else {
        const BraceSpans spans(lines);
        for (std::size_t k = 0; k < starts.size(); ++k)
            source.symbols[k].end_line = static_cast<std::uint32_t>(spans.end(starts[k]) + 1);
    }
}

} // namespace

std::string_view stored_name(Language language)
{
    return NAMES[static_cast<std::size_t>(language)].name;
}

// Decides from the file name alone. A known extension wins, then the special names; the rest,
// including names that are not valid UTF-8, are Text.
Language language_of(const std::filesystem::path& path)
{
    const std::string raw = path.filename().native();
    const std::string name = text::is_valid_utf8(raw) ? text::lower_ascii(raw) : std::string();
    const std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so a file called ".json" is Text, whereas
    // "a.JSON" is Config after lowering.
    const std::string_view extension = dot == std::string::npos || dot == 0
        ? std::string_view()
        : std::string_view(name).substr(dot + 1);
    if (!extension.empty())
        for (const Extension& entry : EXTENSIONS)
            if (entry.extension == extension)
                return entry.language;
    for (std::string_view config : CONFIG_NAMES)
        if (name == config)
            return Language::Config;
    return Language::Text;
}

// Returns the text between the first quote of either kind and the next quote of the same kind, so
// "it's" in double quotes keeps its apostrophe. Backslashes get no special treatment. An empty
// pair gives an empty string, which differs from the nothing returned for an unclosed quote.
std::optional<std::string> quoted_value(std::string_view text)
{
    const std::size_t open = text.find_first_of("'\"");
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = text.find(text[open], open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(open + 1, close - open - 1));
}

// Sends the lines to the scanner for the language. Config and Text yield an empty Source, markup
// yields imports without symbols, and Markdown yields sections alone, so an imports-only scan
// skips it.
Source parse_source(Language language, std::string_view text, Scan scan)
{
    Source source;
    const std::vector<std::string_view> lines = text::split_lines(text);
    switch (language) {
    case Language::Markdown:
        if (scan == Scan::Everything)
            scan_markdown(lines, source);
        break;
    case Language::Html:
    case Language::Css:
        scan_markup(language, lines, source);
        break;
    case Language::Config:
    case Language::Text:
        break;
    default:
        scan_code(language, lines, scan, source);
        break;
    }
    return source;
}

// Converts the scanner's result into the stored form, moving the strings out of the local Source
// instead of copying them.
ParsedFile parse_file(const std::filesystem::path& path, std::string_view text)
{
    const Language language = language_of(path);
    Source source = parse_source(language, text);
    ParsedFile parsed;
    parsed.language = std::string(stored_name(language));
    parsed.imports = std::move(source.imports);
    parsed.symbols.reserve(source.symbols.size());
    for (Symbol& symbol : source.symbols) {
        std::optional<std::string> signature;
        if (!symbol.signature.empty())
            signature = std::move(symbol.signature);
        // The order differs from the scanner's Symbol: here the name comes before the kind.
        // Swapping them would go unnoticed if both are plain strings.
        parsed.symbols.push_back({ std::move(symbol.name), std::move(symbol.kind), std::move(signature),
            symbol.start_line, symbol.end_line });
    }
    return parsed;
}

// Asks for imports alone, which spares code files the symbol rules and the span tables.
std::vector<std::string> parse_imports(const std::filesystem::path& path, std::string_view text)
{
    return parse_source(language_of(path), text, Scan::ImportsOnly).imports;
}

} // namespace memory::parser
