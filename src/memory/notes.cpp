// Notes (recorded, superseded, listed, mirrored from outside records) and the knowledge-graph
// query around a search or the latest nodes.
#include "memory/database.h"
#include "memory/graph.h"
#include "memory/lines.h"
#include "memory/manager.h"
#include "memory/retrieval.h"

#include "core/text.h"

#include <algorithm>
#include <openssl/sha.h>
#include <set>
#include <unordered_map>

namespace memory {

namespace {

bool is_blank(std::string_view text)
{
    return text::trim(text).empty();
}

// The path, joined to the root, must exist and lie inside the root, component by component.
Result<void> check_source_path(const std::filesystem::path& root, const std::string& source_path)
{
    std::error_code error;
    const auto canonical = std::filesystem::canonical(root / source_path, error);
    if (error)
        return fail(text::os_error(error));
    auto inside = canonical.begin();
    for (const auto& component : root) {
        if (inside == canonical.end() || *inside != component)
            return fail("source path is outside workspace");
        ++inside;
    }
    return {};
}

Result<MemoryNote> read_note(const sql::Statement& row)
{
    using Text = std::string;
    using MaybeText = std::optional<std::string>;
    return row.record<MemoryNote, Text, MaybeText, Text, Text, Text, MaybeText, std::int64_t, MaybeText>();
}

// "?first,...,?last"
std::string placeholders(std::size_t first, std::size_t count)
{
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            list += ',';
        list += '?' + std::to_string(first + i);
    }
    return list;
}

// The nodes of `ids` that exist and the edges among them.
Result<KnowledgeGraph> load_graph(const sql::Connection& db, const std::vector<std::string>& ids)
{
    KnowledgeGraph result;
    if (ids.empty())
        return result;
    const std::size_t k = ids.size();
    TRY(nodes, sql::Statement::prepare(db,
        "SELECT n.id,n.kind,n.title,f.path,n.fresh,n.updated_at FROM graph_nodes n LEFT JOIN files f ON f.id=n.file_id "
        "WHERE n.id IN (" + placeholders(1, k) + ")"));
    for (std::size_t i = 0; i < k; ++i)
        nodes.bind(static_cast<int>(i + 1), ids[i]);
    TRY_VOID(sql::each_row(nodes, [&]() -> Result<void> {
        TRY(node, (nodes.record<GraphNode, std::string, std::string, std::string, std::optional<std::string>, bool,
                      std::int64_t>()));
        result.nodes.push_back(std::move(node));
        return {};
    }));
    TRY(edges, sql::Statement::prepare(db,
        "SELECT id,source_id,target_id,kind,fresh FROM graph_edges WHERE source_id IN (" + placeholders(1, k)
            + ") AND target_id IN (" + placeholders(k + 1, k) + ")"));
    for (std::size_t i = 0; i < k; ++i) {
        edges.bind(static_cast<int>(i + 1), ids[i]);
        edges.bind(static_cast<int>(k + i + 1), ids[i]);
    }
    TRY_VOID(sql::each_row(edges, [&]() -> Result<void> {
        TRY(edge, (edges.record<GraphEdge, std::string, std::string, std::string, std::string, bool>()));
        result.edges.push_back(std::move(edge));
        return {};
    }));
    return result;
}

} // namespace

Result<MemoryNote> MemoryManager::record_note(std::string_view kind, std::string_view title, std::string_view body,
    const std::optional<std::string>& source_path) const
{
    if (is_blank(kind) || is_blank(title) || is_blank(body))
        return fail("kind, title and body are required");
    if (source_path)
        TRY_VOID(check_source_path(config.root, *source_path));
    const std::int64_t created_at = now();
    const std::string created = std::to_string(created_at);
    // Parts joined by zero bytes with none at the end, unlike graph::stable_id.
    std::string identity = config.workspace_id;
    for (std::string_view part : { kind, title, std::string_view(created) }) {
        identity += '\0';
        identity += part;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(identity.data()), identity.size(), digest);
    MemoryNote note { hex_digest(digest, sizeof digest), std::nullopt, std::string(kind), std::string(title),
        std::string(body), source_path, created_at, std::nullopt };

    TRY(db, database::open(config.db_path));
    TRY(insert, sql::Statement::prepare(db,
        "INSERT INTO memory_notes(id,kind,title,body,source_path,created_at) VALUES(?1,?2,?3,?4,?5,?6)"));
    insert.bind(1, note.id).bind(2, note.kind).bind(3, note.title).bind(4, note.body).bind(5, note.source_path)
        .bind(6, created_at);
    TRY_VOID(insert.run());
    TRY_VOID(graph::node(db, note.id, note.kind, note.title, std::nullopt, created_at));
    TRY_VOID(fts::replace_row(db, note.id, note.title, note.body, note.source_path));
    return note;
}

Result<void> MemoryManager::mark_superseded(std::string_view id, std::string_view by) const
{
    TRY(db, database::open(config.db_path));
    TRY(update, sql::Statement::prepare(db, "UPDATE memory_notes SET superseded_by=?2 WHERE id=?1"));
    update.bind(1, id).bind(2, by);
    TRY_VOID(update.run());
    if (sql::changes(db) == 0)
        return fail("memory note not found");
    TRY(stale, sql::Statement::prepare(db, "UPDATE graph_nodes SET fresh=0 WHERE id=?1"));
    stale.bind(1, id);
    TRY_VOID(stale.run());
    return graph::edge(db, id, by, "superseded_by", now());
}

Result<std::vector<MemoryNote>> MemoryManager::list_notes(const std::optional<std::string>& kind,
    std::uint64_t limit) const
{
    TRY(db, database::open_for_reading(config.db_path));
    TRY(select, sql::Statement::prepare(db,
        "SELECT id,external_id,kind,title,body,source_path,created_at,superseded_by FROM memory_notes "
        "WHERE (?1 IS NULL OR kind=?1) ORDER BY created_at DESC LIMIT ?2"));
    select.bind(1, kind).bind(2, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, 500)));
    std::vector<MemoryNote> notes;
    TRY_VOID(sql::each_row(select, [&]() -> Result<void> {
        TRY(note, read_note(select));
        notes.push_back(std::move(note));
        return {};
    }));
    return notes;
}

namespace {

Result<void> check_external_notes(const std::filesystem::path& root, std::string_view kind,
    const std::vector<ExternalMemoryNote>& notes)
{
    std::set<std::string_view> seen;
    for (const ExternalMemoryNote& note : notes) {
        if (is_blank(kind) || is_blank(note.external_id) || is_blank(note.title))
            return fail("kind, external_id and title are required");
        if (kind.size() > 64 || note.external_id.size() > 512 || note.title.size() > 1024
            || note.body.size() > 1000000)
            return fail("external note exceeds size limits");
        if (note.source_path)
            TRY_VOID(check_source_path(root, *note.source_path));
        if (!seen.insert(note.external_id).second)
            return fail("duplicate external_id: " + note.external_id);
    }
    return {};
}

Result<std::vector<MemoryNote>> write_external_notes(const sql::Connection& db, const MemoryConfig& config,
    std::string_view kind, const std::vector<ExternalMemoryNote>& notes)
{
    std::set<std::string_view> incoming;
    for (const ExternalMemoryNote& note : notes)
        incoming.insert(note.external_id);

    TRY(existing, sql::Statement::prepare(db,
        "SELECT id,external_id FROM memory_notes WHERE kind=?1 AND external_id IS NOT NULL"));
    existing.bind(1, kind);
    std::vector<std::string> gone;
    TRY_VOID(sql::each_row(existing, [&]() -> Result<void> {
        TRY(id, existing.text(0));
        TRY(external_id, existing.text(1));
        if (!incoming.contains(external_id))
            gone.push_back(std::move(id));
        return {};
    }));
    fts::Rows rows(db);
    graph::Writer nodes(db);
    TRY(delete_node, sql::Statement::prepare(db, "DELETE FROM graph_nodes WHERE id=?1"));
    TRY(delete_note, sql::Statement::prepare(db, "DELETE FROM memory_notes WHERE id=?1"));
    for (const std::string& id : gone) {
        TRY_VOID(rows.remove(id));
        delete_node.reset();
        delete_node.bind(1, id);
        TRY_VOID(delete_node.run());
        delete_note.reset();
        delete_note.bind(1, id);
        TRY_VOID(delete_note.run());
    }

    const std::int64_t time = now();
    TRY(upsert, sql::Statement::prepare(db,
        "INSERT INTO memory_notes(id,external_id,kind,title,body,source_path,created_at) VALUES(?1,?2,?3,?4,?5,?6,?7) "
        "ON CONFLICT(kind,external_id) WHERE external_id IS NOT NULL DO UPDATE SET title=excluded.title,"
        "body=excluded.body,source_path=excluded.source_path,superseded_by=NULL"));
    TRY(created, sql::Statement::prepare(db, "SELECT created_at FROM memory_notes WHERE id=?1"));
    std::vector<MemoryNote> stored;
    stored.reserve(notes.size());
    for (const ExternalMemoryNote& note : notes) {
        const std::string id = graph::stable_id({ config.workspace_id, "external", kind, note.external_id });
        upsert.reset();
        upsert.bind(1, id).bind(2, note.external_id).bind(3, kind).bind(4, note.title).bind(5, note.body)
            .bind(6, note.source_path).bind(7, time);
        TRY_VOID(upsert.run());
        TRY_VOID(rows.replace(id, note.title, note.body, note.source_path));
        TRY_VOID(nodes.node(id, kind, note.title, std::nullopt, time));
        created.reset();
        created.bind(1, id);
        TRY(row, created.step());
        if (!row)
            return fail("memory note " + id + " was not stored");
        TRY(created_at, created.integer(0));
        stored.push_back({ id, note.external_id, std::string(kind), note.title, note.body, note.source_path,
            created_at, std::nullopt });
    }
    TRY_VOID(rows.flush());
    return stored;
}

} // namespace

Result<std::vector<MemoryNote>> MemoryManager::sync_external_notes(std::string_view kind,
    const std::vector<ExternalMemoryNote>& notes) const
{
    TRY_VOID(check_external_notes(config.root, kind, notes));
    TRY(db, database::open(config.db_path));
    TRY_VOID(sql::exec(db, "BEGIN DEFERRED"));
    auto stored = write_external_notes(db, config, kind, notes);
    if (stored) {
        if (auto committed = sql::exec(db, "COMMIT"); !committed)
            stored = fail(std::move(committed.error()));
    }
    if (!stored) {
        // A failed rollback leaves the transaction to end with the connection.
        (void)sql::exec(db, "ROLLBACK");
        return stored;
    }
    return stored;
}

Result<KnowledgeGraph> MemoryManager::graph(const std::optional<std::string>& query, std::uint64_t limit) const
{
    TRY(db, database::open_for_reading(config.db_path));
    const std::uint64_t n = limit == 0 ? 1 : std::min<std::uint64_t>(limit, 500);
    std::vector<std::string> ids;
    if (query) {
        TRY(hits, retrieval::search(config.db_path, *query, n));
        for (SearchResult& hit : hits)
            ids.push_back(std::move(hit.node_id));
    } else {
        TRY(latest, sql::Statement::prepare(db, "SELECT id FROM graph_nodes ORDER BY updated_at DESC LIMIT ?1"));
        latest.bind(1, static_cast<std::int64_t>(n));
        TRY_VOID(sql::each_row(latest, [&]() -> Result<void> {
            // A row whose id cannot be read is passed over.
            if (auto id = latest.text(0))
                ids.push_back(std::move(*id));
            return {};
        }));
    }
    return load_graph(db, ids);
}

Result<std::optional<KnowledgeGraph>> MemoryManager::neighbourhood(std::string_view node_id, std::uint64_t limit) const
{
    TRY(db, database::open_for_reading(config.db_path));
    TRY(exists, sql::Statement::prepare(db, "SELECT 1 FROM graph_nodes WHERE id=?1"));
    exists.bind(1, node_id);
    TRY(found, exists.step());
    if (!found)
        return std::optional<KnowledgeGraph>();
    const std::uint64_t n = limit == 0 ? 1 : std::min<std::uint64_t>(limit, 500);
    std::vector<std::string> ids = { std::string(node_id) };
    TRY(neighbours, sql::Statement::prepare(db,
        "SELECT id FROM graph_nodes WHERE id<>?1 AND id IN (SELECT target_id FROM graph_edges WHERE source_id=?1 "
        "UNION SELECT source_id FROM graph_edges WHERE target_id=?1) ORDER BY updated_at DESC, id LIMIT ?2"));
    neighbours.bind(1, node_id).bind(2, static_cast<std::int64_t>(n - 1));
    TRY_VOID(sql::each_row(neighbours, [&]() -> Result<void> {
        TRY(id, neighbours.text(0));
        ids.push_back(std::move(id));
        return {};
    }));
    TRY(graph, load_graph(db, ids));
    // The focus first, then the neighbours in the order found.
    std::unordered_map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < ids.size(); ++i)
        rank.emplace(ids[i], i);
    std::sort(graph.nodes.begin(), graph.nodes.end(),
        [&](const GraphNode& a, const GraphNode& b) { return rank.at(a.id) < rank.at(b.id); });
    return std::optional<KnowledgeGraph>(std::move(graph));
}

} // namespace memory
