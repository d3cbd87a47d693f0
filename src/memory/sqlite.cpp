// The SQLite layer: connections closed on every path, statements finalised, errors as SQLite
// words them.
#include "memory/sqlite.h"

#include <cassert>
#include <sqlite3.h>
#include <utility>

namespace memory::sql {

Connection::Connection(sqlite3* handle)
    : m_handle(handle)
    , m_thread(std::this_thread::get_id())
{
}

Connection::~Connection()
{
    // close_v2 waits for any statement still alive instead of failing.
    if (m_handle)
        sqlite3_close_v2(m_handle);
}

Connection::Connection(Connection&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
    , m_thread(other.m_thread)
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        if (m_handle)
            sqlite3_close_v2(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_thread = other.m_thread;
    }
    return *this;
}

sqlite3* Connection::get() const
{
    assert(!m_handle || m_thread == std::this_thread::get_id());
    return m_handle;
}

std::string error_text(sqlite3* db)
{
    return db ? sqlite3_errmsg(db) : "out of memory";
}

std::int64_t changes(const Connection& db)
{
    return sqlite3_changes64(db.get());
}

Result<void> exec(const Connection& db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : error_text(db.get());
        sqlite3_free(message);
        return fail(std::move(text));
    }
    return {};
}

Statement::Statement(sqlite3* db, sqlite3_stmt* handle)
    : m_db(db)
    , m_handle(handle)
{
}

Statement::~Statement()
{
    sqlite3_finalize(m_handle);
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db)
    , m_handle(std::exchange(other.m_handle, nullptr))
    , m_bind_error(std::move(other.m_bind_error))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_handle);
        m_db = other.m_db;
        m_handle = std::exchange(other.m_handle, nullptr);
        m_bind_error = std::move(other.m_bind_error);
    }
    return *this;
}

Result<Statement> Statement::prepare(const Connection& db, std::string_view sql)
{
    sqlite3_stmt* handle = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &handle, nullptr) != SQLITE_OK)
        return fail(error_text(db.get()));
    if (!handle)
        return fail("not an SQL statement");
    return Statement(db.get(), handle);
}

void Statement::note_bind(int code)
{
    if (code != SQLITE_OK && !m_bind_error)
        m_bind_error = error_text(m_db);
}

Statement& Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT: the statement keeps its own copy, so the caller's text may go.
    note_bind(sqlite3_bind_text64(m_handle, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    note_bind(sqlite3_bind_int64(m_handle, index, value));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text)
{
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index)
{
    note_bind(sqlite3_bind_null(m_handle, index));
    return *this;
}

Result<bool> Statement::step()
{
    if (m_bind_error)
        return fail(*m_bind_error);
    const int code = sqlite3_step(m_handle);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    return fail(error_text(m_db));
}

Result<void> Statement::run()
{
    for (;;) {
        TRY(row, step());
        if (!row)
            return {};
    }
}

void Statement::reset()
{
    sqlite3_reset(m_handle);
    sqlite3_clear_bindings(m_handle);
    m_bind_error.reset();
}

int Statement::columns() const
{
    return sqlite3_column_count(m_handle);
}

namespace {

const char* type_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

std::string wrong_type(sqlite3_stmt* handle, int column)
{
    const char* name = sqlite3_column_name(handle, column);
    return std::string("Invalid column type ") + type_name(sqlite3_column_type(handle, column))
        + " at index: " + std::to_string(column) + ", name: " + (name ? name : "");
}

} // namespace

Result<std::string> Statement::text(int column) const
{
    if (sqlite3_column_type(m_handle, column) != SQLITE_TEXT)
        return fail(wrong_type(m_handle, column));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, column));
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_handle, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const
{
    if (sqlite3_column_type(m_handle, column) == SQLITE_NULL)
        return std::optional<std::string>();
    TRY(value, text(column));
    return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::integer(int column) const
{
    if (sqlite3_column_type(m_handle, column) != SQLITE_INTEGER)
        return fail(wrong_type(m_handle, column));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_handle, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const
{
    if (sqlite3_column_type(m_handle, column) == SQLITE_NULL)
        return std::optional<std::int64_t>();
    TRY(value, integer(column));
    return std::optional<std::int64_t>(value);
}

Result<std::optional<std::uint32_t>> narrow_u32(const std::optional<std::int64_t>& value, int column)
{
    if (!value)
        return std::optional<std::uint32_t>();
    if (*value < 0 || *value > 0xFFFFFFFFll)
        return fail("Integer " + std::to_string(*value) + " out of range at index " + std::to_string(column));
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

Result<std::optional<std::uint32_t>> Statement::optional_u32(int column) const
{
    TRY(value, optional_integer(column));
    return narrow_u32(value, column);
}

Result<double> Statement::real(int column) const
{
    const int type = sqlite3_column_type(m_handle, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        return fail(wrong_type(m_handle, column));
    return sqlite3_column_double(m_handle, column);
}

template <class T>
Result<T> Statement::column(int index) const
{
    if constexpr (std::is_same_v<T, std::string>)
        return text(index);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return optional_text(index);
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return integer(index);
    else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>)
        return optional_integer(index);
    else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>)
        return optional_u32(index);
    else if constexpr (std::is_same_v<T, bool>) {
        TRY(value, integer(index));
        return value != 0;
    } else {
        static_assert(std::is_same_v<T, double>, "no column reader for this type");
        return real(index);
    }
}

template Result<std::string> Statement::column(int) const;
template Result<std::optional<std::string>> Statement::column(int) const;
template Result<std::int64_t> Statement::column(int) const;
template Result<std::optional<std::int64_t>> Statement::column(int) const;
template Result<std::optional<std::uint32_t>> Statement::column(int) const;
template Result<bool> Statement::column(int) const;
template Result<double> Statement::column(int) const;

Result<Statement*> reuse(const Connection& db, Statement& statement, const char* sql)
{
    if (!statement) {
        TRY(fresh, Statement::prepare(db, sql));
        statement = std::move(fresh);
    } else {
        statement.reset();
    }
    return &statement;
}

} // namespace memory::sql
