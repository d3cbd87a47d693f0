// Shared primitives of the memory: the clock, stable identifiers and the graph upserts.
#pragma once

#include "core/result.h"
#include "memory/sqlite.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace memory {

// Whole seconds since the Unix epoch; 0 before it.
std::int64_t now();

// Tests fix the clock; nullptr restores the system clock. Returns the previous clock.
using Clock = std::int64_t (*)();
Clock set_clock(Clock clock);

// Lower-case hexadecimal text of a SHA-256 digest.
std::string hex_digest(const unsigned char* digest, std::size_t length);

} // namespace memory

namespace memory::graph {

// SHA-256 over each part followed by one zero byte, the last part included. Which parts make
// which id: memory/database.cpp.
std::string stable_id(std::initializer_list<std::string_view> parts);

Result<void> node(const sql::Connection& db, std::string_view id, std::string_view kind, std::string_view title,
    const std::optional<std::string>& file_id, std::int64_t updated_at);

// The edge id is stable_id(source, target, kind): one edge per kind and direction.
std::string edge_id(std::string_view source_id, std::string_view target_id, std::string_view kind);
Result<void> edge(const sql::Connection& db, std::string_view source_id, std::string_view target_id,
    std::string_view kind, std::int64_t updated_at);

// The same upserts with their statements prepared once, for an operation that writes many.
class Writer {
public:
    explicit Writer(const sql::Connection& db);
    Result<void> node(std::string_view id, std::string_view kind, std::string_view title,
        const std::optional<std::string>& file_id, std::int64_t updated_at);
    Result<void> edge(std::string_view source_id, std::string_view target_id, std::string_view kind,
        std::int64_t updated_at);
    // The same with its id made before (by edge_id), for a caller that makes ids on other threads.
    Result<void> edge_with_id(std::string_view id, std::string_view source_id, std::string_view target_id,
        std::string_view kind, std::int64_t updated_at);

private:
    const sql::Connection& m_db;
    sql::Statement m_node, m_new_node, m_edge;
};

} // namespace memory::graph
