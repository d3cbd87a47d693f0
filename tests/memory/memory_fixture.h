// A space folder and its memory database in a temporary directory, with a fixed clock and
// helpers that read the database as a test sees it.
#pragma once

#include "memory/database.h"
#include "memory/graph.h"
#include "memory/manager.h"
#include "support/temp_dir.h"
#include "sys/process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

namespace memory_test {

// The clock the tests set; 0 means the system clock.
inline std::atomic<std::int64_t> fixed_time { 0 };

inline std::int64_t fixed_clock()
{
    return fixed_time.load();
}

// Runs git in `folder` as a user who commits, and fails the test when it fails.
inline void run_git(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    sys::SpawnOptions options;
    options.argv = { "git", "-c", "user.name=t", "-c", "user.email=t@example.com" };
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = sys::environment_with({});
    options.cwd = folder;
    auto output = sys::run_captured(std::move(options));
    ASSERT_TRUE(output && output->status.success()) << (output ? output->err : output.error());
}

// A subquery of the numbers 1 to n in a column named value.
inline std::string series(std::int64_t n)
{
    return "(WITH RECURSIVE s(value) AS (SELECT 1 UNION ALL SELECT value+1 FROM s WHERE value<" + std::to_string(n)
        + ") SELECT value FROM s)";
}

// Counts the virtual machine steps of every connection opened between `start` and `stop`, so a
// test can compare the work of two sizes without timing them.
struct VmStepCounter {
    static inline std::atomic<std::uint64_t> steps { 0 };

    static int count(void*)
    {
        steps.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    static int install(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        sqlite3_progress_handler(db, 1, &count, nullptr);
        return SQLITE_OK;
    }
    static void start()
    {
        steps = 0;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    static std::uint64_t stop()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        return steps.load();
    }
};

struct MemoryFixture : ::testing::Test {
    TempDir temp;
    std::filesystem::path root = temp.path / "space";
    std::filesystem::path db_path = temp.path / "data" / "memory" / "space.sqlite";
    memory::Clock previous_clock = nullptr;

    void SetUp() override
    {
        std::filesystem::create_directories(root);
        fixed_time = 1000;
        previous_clock = memory::set_clock(&fixed_clock);
    }
    void TearDown() override { memory::set_clock(previous_clock); }

    memory::MemoryManager open_manager()
    {
        auto manager = memory::MemoryManager::open(memory::MemoryConfig("space-1", root, db_path));
        if (!manager)
            ADD_FAILURE() << manager.error();
        return manager ? *manager : memory::MemoryManager { memory::MemoryConfig("space-1", root, db_path) };
    }

    memory::sql::Connection connect()
    {
        auto db = memory::database::open(db_path);
        if (!db)
            ADD_FAILURE() << db.error();
        return db ? std::move(*db) : memory::sql::Connection();
    }

    void exec(const std::string& sql)
    {
        auto db = connect();
        auto done = memory::sql::exec(db, sql);
        ASSERT_TRUE(done) << done.error();
    }

    // Every row of a query, each as its columns joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(const std::string& sql)
    {
        auto db = connect();
        auto statement = memory::sql::Statement::prepare(db, sql);
        if (!statement) {
            ADD_FAILURE() << statement.error();
            return {};
        }
        std::vector<std::string> out;
        while (auto row = statement->step()) {
            if (!*row)
                break;
            out.push_back(row_text(*statement));
        }
        return out;
    }

    // The rows of every table the memory writes, in a fixed order.
    std::vector<std::string> dump()
    {
        std::vector<std::string> all;
        for (const char* table : { "metadata", "files", "symbols", "graph_nodes", "graph_edges", "memory_notes" }) {
            for (auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY 1"))
                all.push_back(std::string(table) + ": " + row);
        }
        for (auto& row : rows("SELECT rowid,* FROM memory_fts ORDER BY rowid"))
            all.push_back("memory_fts: " + row);
        return all;
    }

    static std::string row_text(const memory::sql::Statement& statement)
    {
        std::string line;
        for (int column = 0; column < statement.columns(); ++column) {
            if (column > 0)
                line += '|';
            if (auto text = statement.optional_text(column))
                line += text->value_or("NULL");
            else if (auto number = statement.integer(column))
                line += std::to_string(*number);
            else if (auto real = statement.real(column))
                line += std::to_string(*real);
            else
                line += "BLOB";
        }
        return line;
    }
};

} // namespace memory_test
