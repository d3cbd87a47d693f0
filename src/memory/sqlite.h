// A small RAII layer over SQLite: a connection that closes itself and stays on the thread that
// opened it, and prepared statements whose bind errors surface at the next step.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

struct sqlite3;
struct sqlite3_stmt;

namespace memory::sql {

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* handle);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opened without SQLite's mutex: only the opening thread may use it.
    sqlite3* get() const;
    explicit operator bool() const { return m_handle != nullptr; }

private:
    sqlite3* m_handle = nullptr;
    std::thread::id m_thread;
};

// The text of the connection's last error.
std::string error_text(sqlite3* db);

// Rows changed by the connection's last finished INSERT, UPDATE or DELETE.
std::int64_t changes(const Connection& db);

// Runs a batch of statements; stops at the first failure.
Result<void> exec(const Connection& db, const std::string& sql);

class Statement {
public:
    static Result<Statement> prepare(const Connection& db, std::string_view sql);

    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_handle != nullptr; }

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind_null(int index);

    // True when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Result<void> run();
    // Ready to run again with new bindings.
    void reset();

    int columns() const;

    // Columns of the current row. Reading a column as the wrong type is an error, as is an
    // integer outside the asked range.
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    Result<std::optional<std::uint32_t>> optional_u32(int column) const;
    Result<double> real(int column) const;

    // One column as T: std::string, std::int64_t, std::optional of either, std::optional<std::uint32_t>,
    // bool (an integer, not zero) or double.
    template <class T>
    Result<T> column(int index) const;

    // The current row's first columns, in order, as Columns; the first column that fails is the error.
    template <class... Columns>
    Result<std::tuple<Columns...>> read() const
    {
        std::optional<std::string> error;
        int index = 0;
        const auto take = [&]<class T>() -> T {
            auto value = error ? Result<T>(T {}) : column<T>(index);
            ++index;
            if (!value) {
                error = std::move(value.error());
                return T {};
            }
            return std::move(*value);
        };
        // A braced list runs its elements in order, so the columns are read left to right.
        std::tuple<Columns...> values { take.template operator()<Columns>()... };
        if (error)
            return fail(std::move(*error));
        return values;
    }

    // The current row read as Columns and made into a Record, member by member.
    template <class Record, class... Columns>
    Result<Record> record() const
    {
        TRY(values, read<Columns...>());
        return std::make_from_tuple<Record>(std::move(values));
    }

private:
    Statement(sqlite3* db, sqlite3_stmt* handle);
    void note_bind(int code);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_handle = nullptr;
    std::optional<std::string> m_bind_error;
};

// `statement` prepared from `sql` at its first use, reset for new bindings after that.
Result<Statement*> reuse(const Connection& db, Statement& statement, const char* sql);

// An optional integer narrowed to 32 unsigned bits; out of range is the error of that column.
Result<std::optional<std::uint32_t>> narrow_u32(const std::optional<std::int64_t>& value, int column);

// Steps through every row, calling `read()` (which returns Result<void>) on each; the first
// failure, of a step or of `read`, ends the walk with its text.
template <class Read>
Result<void> each_row(Statement& statement, Read&& read)
{
    for (;;) {
        TRY(row, statement.step());
        if (!row)
            return {};
        TRY_VOID(read());
    }
}

} // namespace memory::sql
