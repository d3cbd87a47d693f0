// Git's ignore rules as git applies them: trailing-space trimming, its wildmatch with its
// character classes, the literal lead of a path pattern, and the verdict of stacked sources.
#include "ignore/patterns.h"

#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace ignore {

namespace {

// Removes unescaped trailing spaces, as git does.
void trim_trailing_spaces(std::string& line)
{
    std::optional<std::size_t> last_space;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (!last_space)
                last_space = i;
        } else if (line[i] == '\\') {
            if (++i == line.size())
                return;
            last_space.reset();
        } else {
            last_space.reset();
        }
    }
    if (last_space)
        line.resize(*last_space);
}

// Git's classes, which know ASCII only; its "space" is space, tab, CR and LF. None for a name
// git does not know.
std::optional<bool> class_matches(std::string_view name, unsigned char c)
{
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    const bool graph = c > ' ' && c < 0x7F;
    if (name == "alnum")
        return upper || lower || digit;
    if (name == "alpha")
        return upper || lower;
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return c < ' ' || c == 0x7F;
    if (name == "digit")
        return digit;
    if (name == "graph")
        return graph;
    if (name == "lower")
        return lower;
    if (name == "print")
        return graph || c == ' ';
    if (name == "punct")
        return graph && !upper && !lower && !digit;
    if (name == "space")
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (name == "upper")
        return upper;
    if (name == "xdigit")
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return std::nullopt;
}

// A bracket that is not closed, or names a class git does not know, makes the whole pattern
// match nothing, as in git.
enum class Bracket { Matches, Misses, Broken };

// Matches the bracket expression starting at pattern[p] ("[") against c; sets `end` past its "]".
Bracket bracket_matches(std::string_view pattern, std::size_t p, unsigned char c, std::size_t& end)
{
    ++p;
    bool negated = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negated = true;
        ++p;
    }
    bool matched = false;
    // The last single character, which a "-" may extend into a range; none (-1) at the start and
    // after a range or a class.
    int previous = -1;
    for (bool first = true;; first = false) {
        if (p >= pattern.size())
            return Bracket::Broken;
        if (pattern[p] == ']' && !first)
            break;
        unsigned char low = static_cast<unsigned char>(pattern[p]);
        if (low == '\\') {
            if (++p == pattern.size())
                return Bracket::Broken;
            low = static_cast<unsigned char>(pattern[p]);
        } else if (low == '-' && previous >= 0 && p + 1 < pattern.size() && pattern[p + 1] != ']') {
            if (pattern[++p] == '\\' && ++p == pattern.size())
                return Bracket::Broken;
            if (previous <= c && c <= static_cast<unsigned char>(pattern[p]))
                matched = true;
            previous = -1;
            ++p;
            continue;
        } else if (low == '[' && p + 1 < pattern.size() && pattern[p + 1] == ':') {
            // A class runs to the first "]"; without a ":" before it the "[" is an ordinary member.
            const std::size_t close = pattern.find(']', p + 2);
            if (close == std::string_view::npos)
                return Bracket::Broken;
            if (close > p + 2 && pattern[close - 1] == ':') {
                const auto in_class = class_matches(pattern.substr(p + 2, close - p - 3), c);
                if (!in_class)
                    return Bracket::Broken;
                matched = matched || *in_class;
                previous = -1;
                p = close + 1;
                continue;
            }
        }
        if (low == c)
            matched = true;
        previous = low;
        ++p;
    }
    end = p + 1;
    return matched != negated ? Bracket::Matches : Bracket::Misses;
}

// A failed match says how far back it fails, as git's does: without that, each "*" retries every
// later start for the stars after it, and a line like "*a*a*a*a*a*a*a*a*b" takes minutes on one
// name. AbortAll: the text ran out, so no later start of any star can help. AbortToStarStar: a
// single star would have to cross a "/", so only a "**" before it can help.
enum class Match { Yes, No, AbortAll, AbortToStarStar };

// What the rest of the pattern from a "**/" gave at a point of the text. A line of many "**/"
// would otherwise try every way of sharing the path's folders out among them, which no early
// stop cuts short ("**/**/*/**/..." against a deep path ran for minutes); with this each pair of
// places is tried once. Empty, it allocates nothing, as for a pattern without "**/".
using Tried = std::unordered_map<std::uint64_t, Match>;

Match match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t, Tried& tried);

Match match_once(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t, Tried& tried)
{
    const std::uint64_t key = static_cast<std::uint64_t>(p) << 32 | t;
    if (const auto it = tried.find(key); it != tried.end())
        return it->second;
    const Match matched = match_from(pattern, p, text, t, tried);
    tried.emplace(key, matched);
    return matched;
}

Match match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t, Tried& tried)
{
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '*') {
            const std::size_t stars = p;
            while (p < pattern.size() && pattern[p] == '*')
                ++p;
            const bool double_star = p - stars >= 2;
            const bool after_slash = stars == 0 || pattern[stars - 1] == '/';
            const std::string_view rest = pattern.substr(p);
            if (double_star && after_slash && rest.empty())
                return Match::Yes;
            if (double_star && after_slash && rest.starts_with('/')) {
                // "**/": zero folders, or any run of whole folders.
                if (match_once(pattern, p + 1, text, t, tried) == Match::Yes)
                    return Match::Yes;
                for (std::size_t k = t + 1; k <= text.size(); ++k) {
                    if (text[k - 1] != '/')
                        continue;
                    const Match matched = match_once(pattern, p + 1, text, k, tried);
                    if (matched == Match::Yes || matched == Match::AbortAll)
                        return matched;
                }
                return Match::AbortAll;
            }
            if (double_star && after_slash && rest.starts_with("\\/")) {
                // Git reads "**\/" as "**/" but without the zero-folder case: any run, then a "/".
                for (std::size_t k = t; k < text.size(); ++k) {
                    const Match matched = match_once(pattern, p, text, k, tried);
                    if (matched == Match::Yes || matched == Match::AbortAll)
                        return matched;
                }
                return Match::AbortAll;
            }
            if (p == pattern.size())
                return text.find('/', t) == std::string_view::npos ? Match::Yes : Match::No;
            for (std::size_t k = t; k <= text.size(); ++k) {
                const Match matched = match_from(pattern, p, text, k, tried);
                if (matched != Match::No)
                    return matched;
                if (k < text.size() && text[k] == '/')
                    return Match::AbortToStarStar;
            }
            return Match::AbortAll;
        }
        if (t >= text.size())
            return Match::AbortAll;
        if (c == '?') {
            if (text[t] == '/')
                return Match::No;
            ++p;
            ++t;
        } else if (c == '[') {
            if (text[t] == '/')
                return Match::No;
            std::size_t end = 0;
            if (bracket_matches(pattern, p, static_cast<unsigned char>(text[t]), end) != Bracket::Matches)
                return Match::No;
            p = end;
            ++t;
        } else {
            char literal = c;
            if (c == '\\') {
                if (++p == pattern.size())
                    return Match::No;
                literal = pattern[p];
            }
            if (text[t] != literal)
                return Match::No;
            ++p;
            ++t;
        }
    }
    return t == text.size() ? Match::Yes : Match::No;
}

// Git compares the lead of a path pattern as it stands and matches the rest as a pattern of its
// own, where a "**" that follows the lead counts as at the start: "ab**/c" holds "abx/y/c".
bool path_matches(const Pattern& pattern, std::string_view path)
{
    const std::string_view glob = pattern.glob;
    if (!path.starts_with(glob.substr(0, pattern.literal)))
        return false;
    return wildmatch(glob.substr(pattern.literal), path.substr(pattern.literal));
}

} // namespace

Verdict judge(const std::vector<const Source*>& sources, std::string_view path, std::string_view name, bool folder)
{
    for (auto source = sources.rbegin(); source != sources.rend(); ++source) {
        const auto& patterns = (*source)->patterns;
        for (auto pattern = patterns.rbegin(); pattern != patterns.rend(); ++pattern) {
            if (pattern->directory_only && !folder)
                continue;
            const bool matches = pattern->basename_only ? wildmatch(pattern->glob, name)
                                                        : path_matches(*pattern, path.substr((*source)->base.size()));
            if (matches)
                return pattern->negative ? Verdict::Keep : Verdict::Drop;
        }
    }
    return Verdict::None;
}

std::vector<Pattern> parse_file(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<Pattern> patterns;
    for (const std::string_view raw : text::split_lines(text)) {
        std::string line(raw);
        if (line.empty() || line[0] == '#')
            continue;
        trim_trailing_spaces(line);
        Pattern pattern;
        std::string_view rest = line;
        if (rest.starts_with('!')) {
            pattern.negative = true;
            rest.remove_prefix(1);
        }
        if (rest.ends_with('/')) {
            pattern.directory_only = true;
            rest.remove_suffix(1);
        }
        if (rest.empty())
            continue;
        pattern.basename_only = rest.find('/') == std::string_view::npos;
        if (rest.starts_with('/'))
            rest.remove_prefix(1);
        pattern.glob = std::string(rest);
        pattern.literal = std::min(pattern.glob.find_first_of("*?[\\"), pattern.glob.size());
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

bool wildmatch(std::string_view pattern, std::string_view text)
{
    Tried tried;
    return match_from(pattern, 0, text, 0, tried) == Match::Yes;
}

} // namespace ignore
