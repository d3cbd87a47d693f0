// The memory's search and Kanban sync on an index of about 100 MB built from the system header
// tree, beside the single search statement (snippets for every match) and the per-note
// statements that find full-text rows by scanning. Run by hand: build/memory_bench [megabytes]
#include "memory/database.h"
#include "memory/graph.h"
#include "memory/manager.h"
#include "memory/parser.h"
#include "memory/retrieval.h"
#include "sys/file.h"

#include "timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using memory::sql::Statement;

namespace {

void die(const std::string& what)
{
    std::fprintf(stderr, "memory_bench: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(Result<T> result, const char* what)
{
    if (!result)
        die(std::string(what) + ": " + result.error());
    return std::move(*result);
}

void must(Result<void> result, const char* what)
{
    if (!result)
        die(std::string(what) + ": " + result.error());
}

// Files, symbols, nodes, edges and full-text rows of headers until the file reaches `target`,
// written as the indexing pass writes them.
void build_index(const fs::path& db_path, std::uintmax_t target)
{
    auto db = must(memory::database::open(db_path), "open");
    must(memory::sql::exec(db, "BEGIN"), "begin");
    memory::fts::Rows text_rows(db);
    memory::graph::Writer graph(db);
    std::error_code error;
    std::size_t files = 0, symbols = 0;
    std::uintmax_t content = 0;
    // The database's size as this connection sees it, uncommitted pages included.
    const auto stored_bytes = [&] {
        auto size = must(Statement::prepare(db, "SELECT page_count*page_size FROM pragma_page_count, pragma_page_size"),
            "prepare");
        must(size.step(), "size");
        return static_cast<std::uintmax_t>(must(size.integer(0), "size"));
    };
    for (fs::recursive_directory_iterator it("/usr/include", fs::directory_options::skip_permission_denied, error), end;
         it != end && (files % 200 != 0 || stored_bytes() < target); it.increment(error)) {
        if (error)
            break;
        const auto extension = it->path().extension();
        if (!it->is_regular_file(error) || (extension != ".h" && extension != ".hpp" && extension != ".c"))
            continue;
        auto text = sys::read_file(it->path());
        if (!text || text->find('\0') != std::string::npos)
            continue;
        const std::string path = fs::relative(it->path(), "/usr/include").string();
        const std::string file_id = memory::graph::stable_id({ "bench", "file", path });
        auto insert = must(Statement::prepare(db,
            "INSERT INTO files(id,path,language,content_hash,size,modified_at,indexed_at,content) VALUES(?1,?2,?3,'h',?4,1,1,?5)"),
            "prepare");
        const auto parsed = memory::parser::parse_file(path, *text);
        insert.bind(1, file_id).bind(2, path).bind(3, parsed.language).bind(4, static_cast<std::int64_t>(text->size()))
            .bind(5, *text);
        must(insert.run(), "file");
        must(graph.node(file_id, "file", path, file_id, 1), "node");
        must(text_rows.replace(file_id, path, *text, path), "fts");
        for (const auto& symbol : parsed.symbols) {
            const std::string id = memory::graph::stable_id({ file_id, "symbol", symbol.kind, symbol.name,
                std::to_string(symbol.start_line) });
            auto row = must(Statement::prepare(db,
                "INSERT OR IGNORE INTO symbols(id,file_id,name,kind,start_line,end_line,signature) VALUES(?1,?2,?3,?4,?5,?6,?7)"),
                "prepare");
            row.bind(1, id).bind(2, file_id).bind(3, symbol.name).bind(4, symbol.kind)
                .bind(5, static_cast<std::int64_t>(symbol.start_line)).bind(6, static_cast<std::int64_t>(symbol.end_line))
                .bind(7, symbol.signature);
            must(row.run(), "symbol");
            must(graph.node(id, "symbol", symbol.name, file_id, 1), "node");
            must(graph.edge(file_id, id, "contains", 1), "edge");
            must(text_rows.replace(id, symbol.name, symbol.signature.value_or(""), path), "fts");
            ++symbols;
        }
        ++files;
        content += text->size();
    }
    must(text_rows.flush(), "fts");
    must(memory::sql::exec(db, "COMMIT"), "commit");
    std::error_code ignored;
    std::printf("index: %zu files (%.1f MB of source), %zu symbols, database %.1f MB\n", files,
        static_cast<double>(content) / 1e6, symbols, static_cast<double>(fs::file_size(db_path, ignored)) / 1e6);
}

// The search as one statement, each match's snippet made before the sort.
std::size_t literal_search(const fs::path& db_path, const std::string& query, std::int64_t limit)
{
    auto expression = memory::retrieval::match_expression(query);
    auto db = must(memory::database::open(db_path), "open");
    auto statement = must(Statement::prepare(db,
        "SELECT f.node_id,n.kind,n.title,files.path,s.start_line,s.end_line,snippet(memory_fts,2,'','', ' … ',24),"
        "bm25(memory_fts),n.fresh FROM memory_fts f JOIN graph_nodes n ON n.id=f.node_id LEFT JOIN files ON "
        "files.id=n.file_id LEFT JOIN symbols s ON s.id=n.id WHERE memory_fts MATCH ?1 ORDER BY bm25(memory_fts), "
        "n.updated_at DESC LIMIT ?2"), "prepare");
    statement.bind(1, *expression).bind(2, limit);
    std::size_t rows = 0;
    while (must(statement.step(), "search"))
        ++rows;
    return rows;
}

// The sync with the per-note statements that find a note's full-text row by its node_id. Every
// task stays on the board, so no note is deleted.
void literal_sync(const fs::path& db_path, const std::vector<memory::ExternalMemoryNote>& notes)
{
    auto db = must(memory::database::open(db_path), "open");
    must(memory::sql::exec(db, "BEGIN DEFERRED"), "begin");
    const std::int64_t time = memory::now();
    for (const auto& note : notes) {
        const std::string id = memory::graph::stable_id({ "bench", "external", "kanban_task", note.external_id });
        auto upsert = must(Statement::prepare(db,
            "INSERT INTO memory_notes(id,external_id,kind,title,body,source_path,created_at) VALUES(?1,?2,?3,?4,?5,?6,?7) "
            "ON CONFLICT(kind,external_id) WHERE external_id IS NOT NULL DO UPDATE SET title=excluded.title,"
            "body=excluded.body,source_path=excluded.source_path,superseded_by=NULL"), "prepare");
        upsert.bind(1, id).bind(2, note.external_id).bind(3, "kanban_task").bind(4, note.title).bind(5, note.body)
            .bind(6, note.source_path).bind(7, time);
        must(upsert.run(), "upsert");
        auto remove = must(Statement::prepare(db, "DELETE FROM memory_fts WHERE node_id=?1"), "prepare");
        remove.bind(1, id);
        must(remove.run(), "delete");
        auto insert = must(Statement::prepare(db, "INSERT INTO memory_fts(node_id,title,body,path) VALUES(?1,?2,?3,?4)"),
            "prepare");
        insert.bind(1, id).bind(2, note.title).bind(3, note.body).bind(4, note.source_path);
        must(insert.run(), "insert");
        must(memory::graph::node(db, id, "kanban_task", note.title, std::nullopt, time), "node");
        auto created = must(Statement::prepare(db, "SELECT created_at FROM memory_notes WHERE id=?1"), "prepare");
        created.bind(1, id);
        must(created.step(), "created");
    }
    must(memory::sql::exec(db, "COMMIT"), "commit");
}

std::vector<std::string> pick_queries(const fs::path& db_path)
{
    auto db = must(memory::database::open(db_path), "open");
    must(memory::sql::exec(db, "CREATE VIRTUAL TABLE temp.vocabulary USING fts5vocab(main, memory_fts, 'row')"), "vocab");
    std::vector<std::string> queries;
    // Common: the terms in most rows. Rare: names of symbols that occur in few rows.
    auto common = must(Statement::prepare(db,
        "SELECT term FROM temp.vocabulary WHERE length(term)>=3 ORDER BY doc DESC LIMIT 100"), "prepare");
    while (must(common.step(), "common"))
        queries.push_back(must(common.text(0), "term"));
    auto rare = must(Statement::prepare(db,
        "SELECT term FROM temp.vocabulary WHERE length(term)>=6 AND doc BETWEEN 1 AND 3 ORDER BY random() LIMIT 100"),
        "prepare");
    while (must(rare.step(), "rare"))
        queries.push_back(must(rare.text(0), "term"));
    return queries;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::uintmax_t target = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100) * 1000 * 1000;
    char folder[] = "/tmp/bry-memory-bench-XXXXXX";
    if (!::mkdtemp(folder))
        die("mkdtemp failed");
    const fs::path ours_db = fs::path(folder) / "ours.sqlite";
    const fs::path literal_db = fs::path(folder) / "literal.sqlite";
    const auto build_start = std::chrono::steady_clock::now();
    build_index(ours_db, target);
    std::printf("built in %.1f s\n", elapsed_ms(build_start) / 1000);
    fs::copy_file(ours_db, literal_db);

    const auto queries = pick_queries(ours_db);
    std::printf("%zu queries (common and rare terms), limit 50, 5 rounds alternating\n", queries.size());
    constexpr int ROUNDS = 5;
    std::vector<double> our_p50, our_p95, literal_p50, literal_p95;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<double> ours, literal;
        for (std::size_t q = 0; q < queries.size(); ++q) {
            // Alternate which one runs first, so neither always finds the cache warm.
            for (int turn = 0; turn < 2; ++turn) {
                const bool our_turn = (turn == 0) == ((q + round) % 2 == 0);
                const auto start = std::chrono::steady_clock::now();
                if (our_turn)
                    must(memory::retrieval::search(ours_db, queries[q], 50), "search");
                else
                    literal_search(ours_db, queries[q], 50);
                (our_turn ? ours : literal).push_back(elapsed_ms(start));
            }
        }
        our_p50.push_back(quantile(ours, 0.5));
        our_p95.push_back(quantile(ours, 0.95));
        literal_p50.push_back(quantile(literal, 0.5));
        literal_p95.push_back(quantile(literal, 0.95));
        std::printf("round %d: search p50 %7.2f p95 %7.2f ms | literal p50 %7.2f p95 %7.2f ms | worst %7.2f / %7.2f\n",
            round + 1, our_p50.back(), our_p95.back(), literal_p50.back(), literal_p95.back(), ours.back(),
            literal.back());
    }
    print_rounds("search p50", our_p50);
    const double ours95 = print_rounds("search p95", our_p95);
    print_rounds("literal statement p50", literal_p50);
    const double literal95 = print_rounds("literal statement p95", literal_p95);
    std::printf("p95 ratio of medians (literal / search) %.2fx; goal: p95 <= 150 ms and never slower\n",
        literal95 / ours95);

    std::vector<double> our_sync, literal_sync_ms;
    auto manager = must(memory::MemoryManager::open(memory::MemoryConfig("bench", folder, ours_db)), "manager");
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<memory::ExternalMemoryNote> tasks;
        for (int i = 0; i < 200; ++i)
            tasks.push_back({ "task-" + std::to_string(i), "Task " + std::to_string(i) + " round " + std::to_string(round),
                "Make the board item " + std::to_string(i) + " work", std::nullopt });
        auto start = std::chrono::steady_clock::now();
        must(manager.sync_external_notes("kanban_task", tasks), "sync");
        our_sync.push_back(elapsed_ms(start));
        start = std::chrono::steady_clock::now();
        literal_sync(literal_db, tasks);
        literal_sync_ms.push_back(elapsed_ms(start));
        std::printf("round %d: sync %8.2f ms | literal statements %8.2f ms\n", round + 1, our_sync.back(),
            literal_sync_ms.back());
    }
    const double sync_median = print_rounds("sync of 200 tasks", our_sync);
    const double literal_median = print_rounds("literal per-note statements", literal_sync_ms);
    std::printf("sync ratio of medians (literal / sync) %.1fx; goal: <= 100 ms\n", literal_median / sync_median);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
