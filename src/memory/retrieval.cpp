// Search and task context. Ranking runs over every match, but snippets are made only for the
// rows kept, each by a second statement on the same expression and row.
#include "memory/retrieval.h"

#include "memory/database.h"
#include "memory/lines.h"
#include "memory/manager.h"

#include <algorithm>

namespace memory::retrieval {

namespace {

constexpr std::size_t MAX_TOKENS = 12;
constexpr std::uint64_t MAX_HITS = 100;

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
            if (!is_token_character(next_code_point(query, next)))
                break;
            end = next;
        }
        if (end - start >= 2)
            pieces.emplace_back(query.substr(start, end - start));
        if (end == start)
            next_code_point(query, end);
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
        next_code_point(text, i);
    return text.substr(0, i);
}

Result<std::vector<SearchResult>> search(const std::filesystem::path& db_path, std::string_view query,
    std::uint64_t limit)
{
    const auto expression = match_expression(query);
    if (!expression)
        return std::vector<SearchResult>();
    TRY(db, database::open(db_path));
    TRY(ranked, sql::Statement::prepare(db,
        "SELECT f.rowid,f.node_id,n.kind,n.title,files.path,s.start_line,s.end_line,bm25(memory_fts),n.fresh "
        "FROM memory_fts f JOIN graph_nodes n ON n.id=f.node_id LEFT JOIN files ON files.id=n.file_id "
        "LEFT JOIN symbols s ON s.id=n.id WHERE memory_fts MATCH ?1 ORDER BY bm25(memory_fts), n.updated_at DESC "
        "LIMIT ?2"));
    ranked.bind(1, *expression).bind(2, static_cast<std::int64_t>(std::min(limit, MAX_HITS)));
    std::vector<SearchResult> results;
    std::vector<std::int64_t> rowids;
    TRY_VOID(sql::each_row(ranked, [&]() -> Result<void> {
        TRY(rowid, ranked.integer(0));
        TRY(node_id, ranked.text(1));
        TRY(kind, ranked.text(2));
        TRY(title, ranked.text(3));
        TRY(path, ranked.optional_text(4));
        TRY(start_line, ranked.optional_u32(5));
        TRY(end_line, ranked.optional_u32(6));
        TRY(rank, ranked.real(7));
        TRY(fresh, ranked.integer(8));
        results.push_back({ std::move(node_id), std::move(kind), std::move(title), std::move(path), start_line,
            end_line, std::string(), -rank, fresh != 0 });
        rowids.push_back(rowid);
        return {};
    }));
    if (results.empty())
        return results;
    TRY(snippet, sql::Statement::prepare(db,
        "SELECT snippet(memory_fts,2,'','', ' … ',24) FROM memory_fts WHERE memory_fts MATCH ?1 AND rowid=?2"));
    for (std::size_t i = 0; i < results.size(); ++i) {
        snippet.reset();
        snippet.bind(1, *expression).bind(2, rowids[i]);
        TRY(row, snippet.step());
        if (!row)
            return fail("full-text row " + std::to_string(rowids[i]) + " vanished while it was read");
        TRY(text, snippet.text(0));
        results[i].snippet = std::move(text);
    }
    return results;
}

} // namespace memory::retrieval

namespace memory {

Result<ContextPacket> MemoryManager::context_for_task(std::string_view task, std::uint64_t token_budget) const
{
    const std::uint64_t budget = std::clamp<std::uint64_t>(token_budget, 256, 32000);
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
    TRY(db, database::open(config.db_path));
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
