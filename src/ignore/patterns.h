// Git's ignore rules: the lines of an ignore file, git's wildcard match, and what a stack of
// ignore files says of one path. Pure: which files are read, and where, is the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ignore {

// One line of an ignore file.
struct Pattern {
    std::string glob;
    bool negative = false;       // "!": keeps what an earlier line dropped
    bool directory_only = false; // trailing "/"
    bool basename_only = false;  // no "/" inside: matches the last component at any depth
    std::size_t literal = 0;     // length of the lead without "*", "?", "[" or "\"
};

// The patterns of one ignore source and the folder they are relative to.
struct Source {
    std::string base; // below the repository top (or the root), "" or ending in "/"
    std::vector<Pattern> patterns;
};

// The patterns of an ignore file's text, in file order (blank lines and comments dropped).
std::vector<Pattern> parse_file(std::string_view text);

// Git's wildcard match of a whole path: "*", "?" and classes never match "/", "**" between
// slashes matches any number of folders, "\" escapes.
bool wildmatch(std::string_view pattern, std::string_view text);

enum class Verdict { None, Drop, Keep };

// What the sources, lowest precedence first, say of `path` (below the repository top or the
// root, no trailing "/") whose last component is `name`: the deepest source first, the last
// matching line of a source deciding. None when no line matches.
Verdict judge(const std::vector<const Source*>& sources, std::string_view path, std::string_view name, bool folder);

} // namespace ignore
