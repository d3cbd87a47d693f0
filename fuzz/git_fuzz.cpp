// The parsers of git's raw output over arbitrary bytes: file status (-z porcelain v2), branch
// listings and ahead/behind counts. Whatever git or a hostile repository prints, every text
// handed on is valid UTF-8 (the page reads JSON), nothing is invented, and paths and counts
// round-trip.
#include "git/git.h"

#include "check.h"
#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace {

std::size_t count_entries(std::string_view text, char separator, auto&& keep)
{
    std::size_t count = 0, start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        if (keep(text.substr(start, end - start)))
            ++count;
        start = end + 1;
    }
    return count;
}

void check_status(std::string_view input)
{
    const auto status = git::parse_status(input);
    // Every entry is a record of its own ("? x" the shortest); a source consumes one more.
    FUZZ_CHECK(status.files.size() <= count_entries(input, '\0', [](std::string_view entry) { return entry.size() >= 3; }));
    for (const auto& file : status.files) {
        FUZZ_CHECK(text::is_valid_utf8(file.path) && !file.path.empty());
        FUZZ_CHECK(text::is_valid_utf8(file.index_status) && !file.index_status.empty());
        FUZZ_CHECK(text::is_valid_utf8(file.worktree_status) && !file.worktree_status.empty());
        if (file.original_path)
            FUZZ_CHECK(text::is_valid_utf8(*file.original_path));
        // Throws on invalid UTF-8: the page would get no answer at all.
        (void)git::to_json(file).dump();
    }
    for (const auto* name : { &status.head, &status.upstream })
        if (*name)
            FUZZ_CHECK(text::is_valid_utf8(**name));
    git::GitStatusResult result { true, status.head, status.upstream, 0, 0, status.files };
    if (status.counts) {
        result.ahead = status.counts->ahead;
        result.behind = status.counts->behind;
    }
    (void)git::to_json(result).dump();
}

void check_branches(std::string_view input)
{
    const auto branches = git::parse_branches(input);
    FUZZ_CHECK(branches.size()
        <= count_entries(input, '\n', [](std::string_view line) { return line.find('\t') != std::string_view::npos; }));
    for (const auto& branch : branches) {
        FUZZ_CHECK(text::is_valid_utf8(branch.name));
        (void)git::to_json(branch).dump();
    }
}

void check_path(std::string_view input)
{
    const std::string shown = git::quote_path(input);
    FUZZ_CHECK(text::is_valid_utf8(shown));
    FUZZ_CHECK(git::unquote_path(shown) == input);
    if (text::is_valid_utf8(input) && !input.starts_with('"'))
        FUZZ_CHECK(shown == input);
    (void)git::unquote_path(input);
}

void check_counts(std::string_view input)
{
    (void)git::parse_ahead_behind(input);
    if (input.size() < 8)
        return;
    std::uint32_t behind = 0, ahead = 0;
    std::memcpy(&behind, input.data(), 4);
    std::memcpy(&ahead, input.data() + 4, 4);
    const auto parsed = git::parse_ahead_behind(std::to_string(behind) + "\t" + std::to_string(ahead) + "\n");
    FUZZ_CHECK(parsed.behind == behind && parsed.ahead == ahead);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const auto input = fuzz_bytes(data, size);
    check_status(input);
    check_branches(input);
    check_path(input);
    check_counts(input);
    return 0;
}
