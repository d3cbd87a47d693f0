// The clock, stable identifiers and graph upserts shared by the indexer and the notes.
#include "memory/graph.h"

#include "core/text.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <openssl/evp.h>

namespace memory {

namespace {

std::atomic<Clock> clock_override { nullptr };

} // namespace

std::int64_t now()
{
    if (const Clock clock = clock_override.load())
        return clock();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

Clock set_clock(Clock clock)
{
    return clock_override.exchange(clock);
}

std::string hex_digest(const unsigned char* digest, std::size_t length)
{
    return text::hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

} // namespace memory

namespace memory::graph {

std::string stable_id(std::initializer_list<std::string_view> parts)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const unsigned char zero = 0;
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    for (std::string_view part : parts) {
        EVP_DigestUpdate(context.get(), part.data(), part.size());
        EVP_DigestUpdate(context.get(), &zero, 1);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex_digest(digest, length);
}

std::string edge_id(std::string_view source_id, std::string_view target_id, std::string_view kind)
{
    return stable_id({ source_id, target_id, kind });
}

Writer::Writer(const sql::Connection& db)
    : m_db(db)
{
}

Result<void> Writer::node(std::string_view id, std::string_view kind, std::string_view title,
    const std::optional<std::string>& file_id, std::int64_t updated_at)
{
    // A new node is inserted alone first: the upsert's update sets file_id, a foreign key, so
    // SQLite gives it a statement journal that costs more than the insert itself.
    TRY(insert, sql::reuse(m_db, m_new_node,
        "INSERT INTO graph_nodes(id,kind,title,file_id,updated_at) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(id) DO NOTHING"));
    insert->bind(1, id).bind(2, kind).bind(3, title).bind(4, file_id).bind(5, updated_at);
    TRY_VOID(insert->run());
    if (sql::changes(m_db) > 0)
        return {};
    TRY(statement, sql::reuse(m_db, m_node,
        "INSERT INTO graph_nodes(id,kind,title,file_id,updated_at) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(id) DO UPDATE SET "
        "kind=excluded.kind,title=excluded.title,file_id=excluded.file_id,fresh=1,updated_at=excluded.updated_at"));
    statement->bind(1, id).bind(2, kind).bind(3, title).bind(4, file_id).bind(5, updated_at);
    return statement->run();
}

Result<void> Writer::edge(std::string_view source_id, std::string_view target_id, std::string_view kind,
    std::int64_t updated_at)
{
    return edge_with_id(edge_id(source_id, target_id, kind), source_id, target_id, kind, updated_at);
}

Result<void> Writer::edge_with_id(std::string_view id, std::string_view source_id, std::string_view target_id,
    std::string_view kind, std::int64_t updated_at)
{
    TRY(statement, sql::reuse(m_db, m_edge,
        "INSERT INTO graph_edges(id,source_id,target_id,kind,updated_at) VALUES(?1,?2,?3,?4,?5) "
        "ON CONFLICT(id) DO UPDATE SET fresh=1,updated_at=excluded.updated_at"));
    statement->bind(1, id).bind(2, source_id).bind(3, target_id).bind(4, kind).bind(5, updated_at);
    return statement->run();
}

Result<void> node(const sql::Connection& db, std::string_view id, std::string_view kind, std::string_view title,
    const std::optional<std::string>& file_id, std::int64_t updated_at)
{
    return Writer(db).node(id, kind, title, file_id, updated_at);
}

Result<void> edge(const sql::Connection& db, std::string_view source_id, std::string_view target_id,
    std::string_view kind, std::int64_t updated_at)
{
    return Writer(db).edge(source_id, target_id, kind, updated_at);
}

} // namespace memory::graph
