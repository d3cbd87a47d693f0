// Search and task context. Ranking runs over every match, but snippets are made only for the
// rows kept, each by a second statement on the same expression and row.
#include "memory/retrieval.h"

#include "core/text.h"
#include "memory/limits.h"

#include "memory/database.h"
#include "memory/lines.h"
#include "memory/manager.h"

#include <algorithm>

namespace memory::retrieval {

namespace {

constexpr std::size_t MAX_TOKENS = 12;

bool is_token_character(char32_t c)
{
    return c == '_' || is_letter_or_digit(c);
}

} // namespace

std::vector<std::string> tokens(std::string_view query)
{
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < query.size() && pieces.size() < MAX_TOKENS) {
        const std::size_t start = i;
        std::size_t end = i;
        while (end < query.size()) {
            std::size_t next = end;
            if (!is_token_character(text::next_code_point(query, next)))
                break;
            end = next;
        }
        if (end - start >= 2)
            pieces.emplace_back(query.substr(start, end - start));
        if (end == start)
            text::next_code_point(query, end);
        i = end;
    }
    return pieces;
}

std::optional<std::string> match_expression(std::string_view query)
{
    const std::vector<std::string> pieces = tokens(query);
    if (pieces.empty())
        return std::nullopt;
    std::string expression;
    for (const std::string& piece : pieces) {
        if (!expression.empty())
            expression += " OR ";
        expression += '"' + piece + '"';
    }
    return expression;
}

std::string_view first_characters(std::string_view text, std::size_t characters)
{
    std::size_t i = 0;
    for (std::size_t n = 0; n < characters && i < text.size(); ++n)
        text::next_code_point(text, i);
    return text.substr(0, i);
}

namespace {

struct Match {
    std::int64_t rowid;
    double rank;
};

// A joined row of the ranking, read into a hit only when it is kept.
struct Candidate {
    std::int64_t rowid;
    std::int64_t updated_at;
    std::string node_id, kind, title;
    std::optional<std::string> path;
    std::optional<std::int64_t> start_line, end_line;
    double rank;
    bool fresh;
};

// The hits in the order of "ORDER BY bm25(memory_fts), n.updated_at DESC LIMIT n" over the
// joined rows: rank every match alone, then join only the best ranks, a whole group of equal
// ranks at a time, so ties are ordered as that statement orders them (newest node first, then
// the order of the scan, which is by rowid).
Result<std::vector<Candidate>> rank_matches(const sql::Connection& db, const std::string& expression,
    std::uint64_t limit)
{
    TRY(ranks, sql::Statement::prepare(db, "SELECT rowid,bm25(memory_fts) FROM memory_fts WHERE memory_fts MATCH ?1"));
    ranks.bind(1, expression);
    std::vector<Match> matches;
    TRY_VOID(sql::each_row(ranks, [&]() -> Result<void> {
        TRY(rowid, ranks.integer(0));
        TRY(rank, ranks.real(1));
        matches.push_back({ rowid, rank });
        return {};
    }));
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.rank < b.rank; });

    TRY(joined, sql::Statement::prepare(db,
        "SELECT f.node_id,n.kind,n.title,files.path,s.start_line,s.end_line,n.fresh,n.updated_at "
        "FROM memory_fts f JOIN graph_nodes n ON n.id=f.node_id LEFT JOIN files ON files.id=n.file_id "
        "LEFT JOIN symbols s ON s.id=n.id WHERE f.rowid=?1"));
    std::vector<Candidate> kept;
    std::vector<Candidate> group;
    for (std::size_t i = 0; i < matches.size() && kept.size() < limit;) {
        std::size_t j = i;
        group.clear();
        for (; j < matches.size() && matches[j].rank == matches[i].rank; ++j) {
            joined.reset();
            joined.bind(1, matches[j].rowid);
            TRY(row, joined.step());
            if (!row)
                continue;
            TRY(columns, (joined.read<std::string, std::string, std::string, std::optional<std::string>,
                              std::optional<std::int64_t>, std::optional<std::int64_t>, bool, std::int64_t>()));
            auto& [node_id, kind, title, path, start_line, end_line, fresh, updated_at] = columns;
            group.push_back({ matches[j].rowid, updated_at, std::move(node_id), std::move(kind), std::move(title),
                std::move(path), start_line, end_line, matches[j].rank, fresh });
        }
        std::stable_sort(group.begin(), group.end(),
            [](const Candidate& a, const Candidate& b) { return a.updated_at > b.updated_at; });
        for (Candidate& candidate : group) {
            if (kept.size() == limit)
                break;
            kept.push_back(std::move(candidate));
        }
        i = j;
    }
    return kept;
}

Result<std::vector<SearchResult>> read_hits(const sql::Connection& db, const std::string& expression,
    std::uint64_t limit)
{
    TRY(kept, rank_matches(db, expression, limit));
    std::vector<SearchResult> results;
    if (kept.empty())
        return results;
    TRY(snippet, sql::Statement::prepare(db,
        "SELECT snippet(memory_fts,2,'','', ' … ',24) FROM memory_fts WHERE memory_fts MATCH ?1 AND rowid=?2"));
    for (Candidate& hit : kept) {
        TRY(start_line, sql::narrow_u32(hit.start_line, 4));
        TRY(end_line, sql::narrow_u32(hit.end_line, 5));
        snippet.reset();
        snippet.bind(1, expression).bind(2, hit.rowid);
        TRY(row, snippet.step());
        if (!row)
            return fail("full-text row " + std::to_string(hit.rowid) + " vanished while it was read");
        TRY(text, snippet.text(0));
        results.push_back({ std::move(hit.node_id), std::move(hit.kind), std::move(hit.title), std::move(hit.path),
            start_line, end_line, std::move(text), -hit.rank, hit.fresh });
    }
    return results;
}

} // namespace

Result<std::vector<SearchResult>> search(const std::filesystem::path& db_path, std::string_view query,
    std::uint64_t limit)
{
    const auto expression = match_expression(query);
    if (!expression)
        return std::vector<SearchResult>();
    TRY(db, database::open_for_reading(db_path));
    // One read transaction: the ranking, the joins and the snippets see one snapshot.
    TRY_VOID(sql::exec(db, "BEGIN"));
    auto hits = read_hits(db, *expression, std::min(limit, limits::SEARCH_MAX));
    (void)sql::exec(db, "COMMIT");
    return hits;
}

} // namespace memory::retrieval

namespace memory {

Result<ContextPacket> MemoryManager::context_for_task(std::string_view task, std::uint64_t token_budget) const
{
    const std::uint64_t budget = limits::token_budget(token_budget);
    TRY(hits, retrieval::search(config.db_path, task, 50));
    ContextPacket packet;
    std::uint64_t total = 0;
    for (SearchResult& hit : hits) {
        const std::uint64_t remaining = total > budget ? 0 : budget - total;
        if (remaining < 24)
            break;
        if (hit.snippet.size() > 4 * remaining)
            hit.snippet = std::string(retrieval::first_characters(hit.snippet, 4 * remaining));
        total += (hit.title.size() + hit.snippet.size() + 3) / 4;
        packet.results.push_back(std::move(hit));
    }
    TRY(db, database::open_for_reading(config.db_path));
    TRY(indexed_at, database::metadata(db, "indexed_at"));
    TRY(branch, database::metadata(db, "branch"));
    TRY(commit, database::metadata(db, "commit"));
    packet.task = std::string(task);
    packet.workspace_id = config.workspace_id;
    packet.repository_root = root_text();
    packet.branch = std::move(branch);
    packet.commit = std::move(commit);
    packet.indexed_at = indexed_at ? database::parse_decimal(*indexed_at).value_or(0) : 0;
    packet.estimated_tokens = total;
    return packet;
}

} // namespace memory
