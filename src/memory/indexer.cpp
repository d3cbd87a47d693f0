// The indexing pass and the Git metadata step before it.
#include "memory/indexer.h"

#include "core/text.h"
#include "core/workers.h"
#include "git/git.h"
#include "git/repository_files.h"
#include "memory/change_watch.h"
#include "memory/database.h"
#include "memory/filter.h"
#include "memory/graph.h"
#include "memory/lines.h"
#include "memory/manager.h"
#include "memory/parser.h"
#include "memory/walker.h"
#include "sys/allocator.h"
#include "sys/fd.h"
#include "sys/file.h"
#include "sys/process.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <future>
#include <memory>
#include <openssl/sha.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace memory {

namespace {

// A git command's trimmed output, or nothing when it failed or printed only blanks.
std::optional<std::string> git_value(Result<std::optional<sys::Output>> output)
{
    if (!output || !*output || !(*output)->status.success())
        return std::nullopt;
    const std::string value(text::trim(text::lossy_utf8((*output)->out)));
    if (value.empty())
        return std::nullopt;
    return value;
}

// The walk's git runs, on a thread of their own from the pass's start, so that they go on beside
// the metadata's and the reads of the stored files; left to the walk when no thread can start.
std::future<walker::Repository> ask_git_ahead(const std::filesystem::path& root)
{
    try {
        return std::async(std::launch::async, walker::find_repository, root);
    } catch (const std::system_error&) {
        return {};
    }
}

} // namespace

Result<void> MemoryManager::update_git_metadata(const sql::Connection& db) const
{
    struct Query {
        std::string_view first, second, key;
    };
    static constexpr Query QUERIES[] = {
        { "rev-parse", "--show-toplevel", "repository_root" },
        { "branch", "--show-current", "branch" },
        { "rev-parse", "HEAD", "commit" },
    };
    // Outside any repository each would only fail, at the cost of a process.
    if (!git::may_be_in_repository(config.root.string()))
        return {};
    // The commands only read, so they run at once; the values are written in the same order.
    std::vector<std::vector<std::string>> commands;
    for (const Query& query : QUERIES)
        commands.push_back({ std::string(query.first), std::string(query.second) });
    auto outputs = git::run_git_together(config.root, commands);
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (auto value = git_value(std::move(outputs[i])))
            TRY_VOID(database::set_metadata(db, QUERIES[i].key, *value));
    return {};
}

Result<RefreshReport> MemoryManager::refresh(StatusCheck check) const
{
    // Held for the whole refresh, as it serialises the one watch; a refresh that finds it held
    // walks without it.
    std::unique_lock lock(change_watch->mutex, std::try_to_lock);
    ChangeWatch* watch = lock ? &change_watch->watch : nullptr;
    if (watch) {
        if (auto last = watch->last_if_unchanged(config, check)) {
            const std::int64_t pass_time = now();
            TRY(repeated, indexer::repeat_unchanged(config, *last, pass_time));
            if (repeated) {
                watch->repeated(pass_time);
                last->finished_at = pass_time;
                return *last;
            }
        }
        watch->begin(config);
    }
    // After the watch has begun, which then sees every change made after git reads.
    std::future<walker::Repository> repository = ask_git_ahead(config.root);
    {
        TRY(db, database::open(config.db_path));
        TRY_VOID(update_git_metadata(db));
    }
    auto report = indexer::refresh(*this, watch ? &watch->observer() : nullptr, std::move(repository));
    if (watch)
        watch->finish(config, report ? std::optional<RefreshReport>(*report) : std::nullopt);
    // The pass's connection has closed: its page cache and the indexer's buffers are free, but
    // stay the process's (in the arena of the thread that ran the pass) until given back.
    sys::release_free_memory();
    return report;
}

} // namespace memory

namespace memory::indexer {

namespace {

std::string content_hash(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hex_digest(digest, sizeof digest);
}

// Node ids hold no newline.
std::string edge_key(std::string_view from, std::string_view to)
{
    std::string key(from);
    key += '\n';
    key += to;
    return key;
}

// A file's status when a pass took its hash, from file_stats.
struct StoredStamp {
    sys::FileStamp stamp;
    std::int64_t checked_at = 0; // the pass time of that pass
    std::int64_t rules = 0;      // the filter's rules then
};

// A stored file's hash, its stamp, and whether this pass took its path.
struct StoredFile {
    std::string hash;
    std::optional<StoredStamp> stamp;
    // Set by the writer alone, through the entry a reader found, while the readers read the rest.
    mutable bool taken = false;
};
using StoredFiles = std::unordered_map<std::string, StoredFile>; // by path

// File times come from a clock coarser than the pass time's and are cut to the file system's
// step (a second on some, two on FAT): a file whose time lies this close to the pass that took
// its stamp may have changed again within the same tick, and is read again.
constexpr std::int64_t SAME_TICK_SECONDS = 3;

bool may_have_changed_since(const StoredStamp& stored)
{
    const std::int64_t trusted_before = (stored.checked_at - SAME_TICK_SECONDS) * 1'000'000'000;
    return stored.stamp.modified_ns >= trusted_before || stored.stamp.changed_ns >= trusted_before;
}

// Whether a file with this status holds the stored bytes: its status is the one stored, under the
// same rules, by a pass that took it a moment after the file's last change.
bool has_stored_bytes(const StoredStamp& stored, const sys::FileStamp& stamp)
{
    return stored.rules == FILTER_RULES_VERSION && stored.stamp == stamp && !may_have_changed_since(stored);
}

// The stamp in the six columns of file_stats from `first` on: size, modified_ns, changed_ns,
// inode, checked_at, rules.
Result<StoredStamp> read_stamp(const sql::Statement& row, int first)
{
    std::int64_t numbers[6] {};
    for (int i = 0; i < 6; ++i) {
        TRY(number, row.integer(first + i));
        numbers[i] = number;
    }
    StoredStamp stored;
    stored.stamp
        = { static_cast<std::uint64_t>(numbers[0]), numbers[1], numbers[2], static_cast<std::uint64_t>(numbers[3]) };
    stored.checked_at = numbers[4];
    stored.rules = numbers[5];
    return stored;
}

// What writing a file needs besides its bytes, made on a reader thread: its parse and its ids.
struct Prepared {
    std::string file_id;
    parser::ParsedFile parsed;
    std::vector<std::string> symbol_ids; // one per symbol
    std::vector<std::string> contains_ids; // the edge from the file to each symbol
    std::vector<std::string> module_ids; // one per import
    std::vector<std::string> imports_ids; // the edge from the file to each module
};

Prepared prepare(std::string_view workspace_id, const std::string& path, std::string_view content)
{
    Prepared prepared;
    prepared.file_id = graph::stable_id({ workspace_id, "file", path });
    prepared.parsed = parser::parse_file(path, content);
    for (const models::ParsedSymbol& symbol : prepared.parsed.symbols) {
        prepared.symbol_ids.push_back(graph::stable_id(
            { prepared.file_id, "symbol", symbol.kind, symbol.name, std::to_string(symbol.start_line) }));
        prepared.contains_ids.push_back(graph::edge_id(prepared.file_id, prepared.symbol_ids.back(), "contains"));
    }
    for (const std::string& specifier : prepared.parsed.imports) {
        prepared.module_ids.push_back(graph::stable_id({ workspace_id, "import", specifier }));
        prepared.imports_ids.push_back(graph::edge_id(prepared.file_id, prepared.module_ids.back(), "imports"));
    }
    return prepared;
}

// The statements of one pass, each prepared at its first use.
class Writer {
public:
    Writer(const sql::Connection& db, std::int64_t pass_time)
        : m_db(db)
        , m_pass_time(pass_time)
        , m_rows(db)
        , m_graph(db)
    {
    }

    // Reads the stored paths, hashes and stamps, in a few scans instead of a query per file.
    // Before the walk: the readers look a file up to know whether it needs a parse.
    Result<void> read_stored()
    {
        // The paths come from their index; the rows, which hold the content, are not read.
        TRY(paths, sql::Statement::prepare(m_db, "SELECT path FROM files"));
        TRY_VOID(sql::each_row(paths, [&]() -> Result<void> {
            // A path that cannot be read is passed over, as no walked path equals it.
            if (auto stored_path = paths.text(0))
                m_stored.try_emplace(std::move(*stored_path));
            return {};
        }));
        std::size_t stamped = 0;
        TRY(stamps, sql::Statement::prepare(m_db,
            "SELECT path,content_hash,size,modified_ns,changed_ns,inode,checked_at,rules FROM file_stats"));
        TRY_VOID(sql::each_row(stamps, [&]() -> Result<void> {
            auto stored_path = stamps.text(0);
            const auto found = stored_path ? m_stored.find(*stored_path) : m_stored.end();
            if (found == m_stored.end())
                return {};
            TRY(hash, stamps.text(1));
            TRY(stored, read_stamp(stamps, 2));
            found->second.hash = std::move(hash);
            found->second.stamp = stored;
            ++stamped;
            return {};
        }));
        if (stamped == m_stored.size())
            return {};
        // Files stored before they had stamps.
        TRY(listing, sql::Statement::prepare(m_db, "SELECT path,content_hash FROM files"));
        return sql::each_row(listing, [&]() -> Result<void> {
            auto stored_path = listing.text(0);
            const auto found = stored_path ? m_stored.find(*stored_path) : m_stored.end();
            if (found == m_stored.end() || found->second.stamp)
                return {};
            TRY(hash, listing.text(1));
            found->second.hash = std::move(hash);
            return {};
        });
    }

    const StoredFiles& stored() const { return m_stored; }

    // The stamp of a file read in this pass, beside the hash it had.
    Result<void> write_stamp(const std::string& path, const std::string& hash, const sys::FileStamp& stamp)
    {
        TRY(insert, sql::reuse(m_db, m_stamp,
            "INSERT INTO file_stats(path,content_hash,size,modified_ns,changed_ns,inode,checked_at,rules) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(path) DO UPDATE SET content_hash=excluded.content_hash,"
            "size=excluded.size,modified_ns=excluded.modified_ns,changed_ns=excluded.changed_ns,inode=excluded.inode,"
            "checked_at=excluded.checked_at,rules=excluded.rules"));
        insert->bind(1, path).bind(2, hash).bind(3, static_cast<std::int64_t>(stamp.size)).bind(4, stamp.modified_ns)
            .bind(5, stamp.changed_ns).bind(6, static_cast<std::int64_t>(stamp.inode)).bind(7, m_pass_time)
            .bind(8, FILTER_RULES_VERSION);
        return insert->run();
    }

    Result<void> write_file(const std::string& path, const std::string& content, const std::string& hash,
        std::int64_t modified_at, bool is_new, Prepared prepared)
    {
        if (m_files_written++ % 256 == 0)
            TRY_VOID(size_cache());
        const std::string& file_id = prepared.file_id;
        parser::ParsedFile& parsed = prepared.parsed;
        m_paths_changed |= is_new;
        TRY(file, sql::reuse(m_db, m_file,
            "INSERT INTO files(id,path,language,content_hash,size,modified_at,indexed_at,content) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(path) DO UPDATE SET language=excluded.language,"
            "content_hash=excluded.content_hash,size=excluded.size,modified_at=excluded.modified_at,"
            "indexed_at=excluded.indexed_at,content=excluded.content"));
        file->bind(1, file_id).bind(2, path).bind(3, parsed.language).bind(4, hash)
            .bind(5, static_cast<std::int64_t>(content.size())).bind(6, modified_at).bind(7, m_pass_time).bind(8, content);
        TRY_VOID(file->run());
        TRY(symbols, sql::reuse(m_db, m_delete_symbols, "DELETE FROM symbols WHERE file_id=?1"));
        symbols->bind(1, file_id);
        TRY_VOID(symbols->run());
        TRY_VOID(m_rows.remove_file(file_id));
        TRY(nodes, sql::reuse(m_db, m_delete_nodes, "DELETE FROM graph_nodes WHERE file_id=?1 AND id<>?1"));
        nodes->bind(1, file_id);
        TRY_VOID(nodes->run());
        TRY_VOID(m_graph.node(file_id, "file", path, file_id, m_pass_time));
        // The file's row is read back at the end: the content is not held twice until then, and
        // the largest rows are written in one run of ascending rowids.
        TRY_VOID(m_rows.replace_read_back(file_id, "SELECT path,content,path FROM files WHERE id=?1"));
        for (std::size_t i = 0; i < parsed.symbols.size(); ++i) {
            const models::ParsedSymbol& symbol = parsed.symbols[i];
            const std::string& symbol_id = prepared.symbol_ids[i];
            TRY(insert, sql::reuse(m_db, m_symbol,
                "INSERT INTO symbols(id,file_id,name,kind,start_line,end_line,signature) VALUES(?1,?2,?3,?4,?5,?6,?7)"));
            insert->bind(1, symbol_id).bind(2, file_id).bind(3, symbol.name).bind(4, symbol.kind)
                .bind(5, static_cast<std::int64_t>(symbol.start_line)).bind(6, static_cast<std::int64_t>(symbol.end_line))
                .bind(7, symbol.signature);
            TRY_VOID(insert->run());
            TRY_VOID(m_graph.node(symbol_id, "symbol", symbol.name, file_id, m_pass_time));
            TRY_VOID(m_graph.edge_with_id(prepared.contains_ids[i], file_id, symbol_id, "contains", m_pass_time));
            TRY_VOID(m_rows.replace(symbol_id, symbol.name, symbol.signature.value_or(""), path));
        }
        for (std::size_t i = 0; i < parsed.imports.size(); ++i) {
            const std::string& module_id = prepared.module_ids[i];
            TRY_VOID(m_graph.node(module_id, "module", parsed.imports[i], std::nullopt, m_pass_time));
            TRY_VOID(m_graph.edge_with_id(prepared.imports_ids[i], file_id, module_id, "imports", m_pass_time));
        }
        m_written.insert_or_assign(file_id, WrittenFile { path, std::move(parsed.imports) });
        return {};
    }

    // A pass that writes inserts into several large indexes with keys in no order. Its page
    // cache follows the database it writes: a third of its size, from 64 MiB up to 512 MiB. Too
    // small, and index pages are written out and read back many times (the default 2 MB; 64 MiB
    // too at 20,000 files). Too large costs more than it saves: each cached page is fresh memory
    // to fault in, as each pass has a new connection, while the pages written once would only
    // wait in it for the commit. A pass that writes nothing keeps the small cache.
    Result<void> size_cache()
    {
        TRY(pages, sql::Statement::prepare(m_db, "PRAGMA page_count"));
        TRY(size, sql::Statement::prepare(m_db, "PRAGMA page_size"));
        TRY(has_count, pages.step());
        TRY(has_size, size.step());
        std::int64_t bytes = 0;
        if (has_count && has_size) {
            TRY(count, pages.integer(0));
            TRY(page, size.integer(0));
            bytes = count * page;
        }
        constexpr std::int64_t LEAST = 64LL << 20, MOST = 512LL << 20;
        const std::int64_t wanted = std::clamp(bytes / 3, LEAST, MOST);
        if (wanted <= m_cache_bytes)
            return {};
        m_cache_bytes = wanted;
        return sql::exec(m_db, "PRAGMA cache_size=-" + std::to_string(wanted / 1024));
    }

    // Deletes the stored files this pass did not take, with everything hanging off them.
    Result<std::uint64_t> remove_untaken()
    {
        std::vector<std::string> gone;
        for (const auto& [path, file] : m_stored)
            if (!file.taken)
                gone.push_back(path);
        TRY(lookup, sql::Statement::prepare(m_db, "SELECT id FROM files WHERE path=?1"));
        TRY(remove, sql::Statement::prepare(m_db, "DELETE FROM files WHERE path=?1"));
        for (const auto& path : gone) {
            lookup.reset();
            lookup.bind(1, path);
            TRY(row, lookup.step());
            if (row) {
                // The full-text rows go first: afterwards nothing names the symbol nodes they belong to.
                TRY(id, lookup.text(0));
                lookup.reset();
                TRY_VOID(m_rows.remove_file(id));
            }
            remove.reset();
            remove.bind(1, path);
            TRY_VOID(remove.run());
        }
        m_paths_changed |= !gone.empty();
        return static_cast<std::uint64_t>(gone.size());
    }

    // Writes the full-text rows still queued.
    Result<void> flush_text_rows() { return m_rows.flush(); }

    // Rebuilds every "references" edge. The edges are found before the first write: from the
    // imports of the files written in this pass, and for the other files from their stored
    // content, or, when no path came or went, from their edges of the last pass, which the same
    // content and the same paths give again. The stored edges are read first too, so the rewrite
    // under the write lock goes by rowid: an edge found again is updated in place, one no longer
    // found deleted, and only the new ones inserted. The rows end as a delete of every
    // "references" edge and an insert of each found one would leave them.
    Result<void> rebuild_references()
    {
        struct StoredEdge {
            std::int64_t rowid;
            std::optional<std::string> key; // source and target; nothing when a column cannot be read
        };
        std::vector<StoredEdge> stored;
        std::vector<std::pair<std::string, std::string>> edges;
        // Every "references" edge points at a file node, whose id is its file's: probing the target
        // index with each file id reads far fewer pages than a scan of all edges.
        TRY(old_edges, sql::Statement::prepare(m_db,
            "SELECT e.rowid,e.source_id,e.target_id FROM files f CROSS JOIN graph_edges e ON e.target_id=f.id "
            "WHERE e.kind='references'"));
        TRY_VOID(sql::each_row(old_edges, [&]() -> Result<void> {
            TRY(rowid, old_edges.integer(0));
            auto from = old_edges.text(1);
            auto to = old_edges.text(2);
            if (!from || !to) {
                stored.push_back({ rowid, std::nullopt });
                return {};
            }
            stored.push_back({ rowid, edge_key(*from, *to) });
            if (!m_paths_changed && !m_written.contains(*from))
                edges.emplace_back(std::move(*from), std::move(*to));
            return {};
        }));
        if (m_paths_changed || !m_written.empty()) {
            std::unordered_map<std::string, std::string> ids;
            // Only files whose content reads as text are targets; typeof() reads no content.
            TRY(listing, sql::Statement::prepare(m_db, "SELECT id,path FROM files WHERE typeof(content)='text'"));
            TRY_VOID(sql::each_row(listing, [&]() -> Result<void> {
                auto id = listing.text(0);
                auto path = listing.text(1);
                if (id && path)
                    ids.emplace(std::move(*path), std::move(*id));
                return {};
            }));
            auto resolve = [&](const std::string& id, const std::string& path, const std::vector<std::string>& imports) {
                for (const std::string& specifier : imports) {
                    auto target = resolve_import(path, specifier, ids);
                    if (target && *target != path)
                        edges.emplace_back(id, ids.at(*target));
                }
            };
            for (const auto& [id, file] : m_written)
                if (ids.contains(file.path))
                    resolve(id, file.path, file.imports);
            if (m_paths_changed) {
                TRY(content, sql::Statement::prepare(m_db, "SELECT content FROM files WHERE id=?1"));
                for (const auto& [path, id] : ids) {
                    if (m_written.contains(id))
                        continue;
                    content.reset();
                    content.bind(1, id);
                    TRY(row, content.step());
                    if (!row)
                        continue;
                    // A row that cannot be read is passed over.
                    if (auto text = content.text(0))
                        resolve(id, path, parser::parse_imports(path, *text));
                }
            }
        }
        // Each found edge, and whether its stored row is already rewritten.
        std::unordered_map<std::string, bool> found;
        for (const auto& [from, to] : edges)
            found.emplace(edge_key(from, to), false);
        TRY(update, sql::Statement::prepare(m_db, "UPDATE graph_edges SET data='{}',fresh=1,updated_at=?2 WHERE rowid=?1"));
        TRY(remove, sql::Statement::prepare(m_db, "DELETE FROM graph_edges WHERE rowid=?1"));
        for (const StoredEdge& edge : stored) {
            auto again = edge.key ? found.find(*edge.key) : found.end();
            if (again != found.end() && !again->second) {
                again->second = true;
                update.reset();
                update.bind(1, edge.rowid).bind(2, m_pass_time);
                TRY_VOID(update.run());
            } else {
                remove.reset();
                remove.bind(1, edge.rowid);
                TRY_VOID(remove.run());
            }
        }
        for (const auto& [from, to] : edges) {
            bool& written = found.at(edge_key(from, to));
            if (!written)
                TRY_VOID(m_graph.edge(from, to, "references", m_pass_time));
            written = true;
        }
        return {};
    }

private:
    const sql::Connection& m_db;
    const std::int64_t m_pass_time;
    fts::Rows m_rows;
    graph::Writer m_graph;
    sql::Statement m_file, m_delete_symbols, m_delete_nodes, m_symbol, m_stamp;
    struct WrittenFile {
        std::string path;
        std::vector<std::string> imports;
    };
    std::unordered_map<std::string, WrittenFile> m_written; // by file id
    bool m_paths_changed = false; // a file was added or removed in this pass
    std::uint64_t m_files_written = 0; // the cache is sized again every 256
    std::int64_t m_cache_bytes = 0; // the page cache this pass set; 0 before its first write
    StoredFiles m_stored;
};

bool relative_path_is_storable(const std::string& relative)
{
    // Replacing invalid bytes or "\" would give two files one path.
    return text::is_valid_utf8(relative) && relative.find('\\') == std::string::npos;
}

// What the checks before the database found in one walked file.
struct Loaded {
    bool taken = false; // a regular file within the limit whose content the rules keep
    const StoredFile* stored = nullptr; // its entry, when its path is stored
    bool same_status = false; // its status tells it holds the stored bytes: it was not read
    std::string bytes;
    std::string hash;
    std::optional<std::int64_t> modified;
    sys::FileStamp stamp; // as the pass looked at it
    std::optional<Prepared> prepared; // for a file whose hash is not the stored one
};

// What loading a file needs to know besides the file.
struct LoadContext {
    std::uint64_t limit;
    std::string_view workspace_id;
    const StoredFiles& stored; // not changed while files load, but for `taken`
};

Loaded load(int folder, const std::string& name, const std::string& relative, const LoadContext& context)
{
    Loaded loaded;
    if (const auto found = context.stored.find(relative); found != context.stored.end())
        loaded.stored = &found->second;
    if (loaded.stored && loaded.stored->stamp) {
        auto stamp = sys::stamp_at(folder, name);
        if (stamp && !is_too_large(stamp->size, context.limit) && has_stored_bytes(*loaded.stored->stamp, *stamp)) {
            loaded.taken = true;
            loaded.same_status = true;
            loaded.stamp = *stamp;
            return loaded;
        }
    }
    auto read = sys::read_regular_file_at(folder, name, context.limit);
    if (!read || read->over_limit || is_binary(read->bytes) || is_not_utf8(read->bytes)
        || is_sensitive_file(name, read->bytes))
        return loaded;
    loaded.taken = true;
    loaded.hash = content_hash(read->bytes);
    loaded.modified = read->modified;
    loaded.stamp = read->stamp;
    loaded.bytes = std::move(read->bytes);
    // A file the writer will write is parsed here, off the writer's thread.
    if (!loaded.stored || loaded.stored->hash != loaded.hash)
        loaded.prepared = prepare(context.workspace_id, relative, loaded.bytes);
    return loaded;
}

struct ReadJob {
    enum class State : int { Queued, Running, Done };
    std::shared_ptr<const sys::UniqueFd> folder;
    std::string name;
    std::string relative;
    std::atomic<State> state { State::Queued };
    Loaded loaded;
    std::exception_ptr error; // what loading it threw, given to the writer in its place

    // Loads it unless another thread has started it already.
    void claim_and_load(const LoadContext& context)
    {
        State queued = State::Queued;
        if (!state.compare_exchange_strong(queued, State::Running))
            return;
        try {
            loaded = load(folder->get(), name, relative, context);
        } catch (...) {
            error = std::current_exception();
        }
        state.store(State::Done);
        state.notify_one();
    }
};

// Reads, checks and hashes the walked files on a few threads ahead of the one writer, which
// takes them back in walk order. A file that no thread has started yet the writer loads itself,
// so the pass also runs when no thread could be started.
class Readers {
public:
    // Files queued beyond this are loaded by the writer as it goes: it bounds the memory and the
    // open folders held for files not yet written.
    static constexpr std::size_t AHEAD = 64;
    // Files handed to a thread at once: most files only have their status read, which costs less
    // than waking a thread for each.
    static constexpr std::size_t BATCH = 16;

    explicit Readers(const LoadContext& context)
        : m_context(context)
        , m_threads(std::clamp(std::thread::hardware_concurrency(), 1U, 4U))
    {
    }

    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    void add(std::shared_ptr<ReadJob> job)
    {
        m_order.push_back(job);
        if (job->state.load() == ReadJob::State::Queued)
            m_batch.push_back(std::move(job));
        if (m_batch.size() == BATCH)
            hand_out();
    }

    std::size_t queued() const { return m_order.size(); }

    // The oldest file added, loaded; nullptr when none is left.
    std::shared_ptr<ReadJob> next()
    {
        if (m_order.empty())
            return nullptr;
        // The files not handed out yet go now, the oldest of them to this thread.
        if (!m_batch.empty() && m_batch.front() == m_order.front())
            hand_out();
        std::shared_ptr<ReadJob> job = std::move(m_order.front());
        m_order.pop_front();
        job->claim_and_load(m_context);
        for (auto state = job->state.load(); state != ReadJob::State::Done; state = job->state.load())
            job->state.wait(state);
        if (auto error = std::exchange(job->error, nullptr))
            std::rethrow_exception(std::move(error));
        return job;
    }

private:
    void hand_out()
    {
        m_threads.post([batch = std::exchange(m_batch, {}), &context = m_context] {
            for (const auto& job : batch)
                job->claim_and_load(context);
        });
    }

    const LoadContext& m_context;
    std::deque<std::shared_ptr<ReadJob>> m_order; // every file added and not yet taken back
    std::vector<std::shared_ptr<ReadJob>> m_batch; // the newest of them, not handed out yet
    // Last: it stops before the files go. The files that no thread started by then are left.
    Workers m_threads;
};

Result<RefreshReport> run_pass(const sql::Connection& db, const MemoryConfig& config, std::int64_t pass_time,
    walker::Observer* observer, std::future<walker::Repository>& repository)
{
    RefreshReport report;
    report.finished_at = pass_time;
    Writer writer(db, pass_time);
    TRY_VOID(writer.read_stored());
    std::optional<std::string> failure;

    // Writes one loaded file; false when the pass must stop.
    auto write = [&](ReadJob& job) {
        if (!job.loaded.taken) {
            ++report.skipped;
            return true;
        }
        const StoredFile* stored = job.loaded.stored;
        if (stored)
            stored->taken = true;
        // Written through another of its names, the file changes unseen by the walked folders' watch.
        if (observer && job.loaded.stamp.links > 1)
            observer->linked_files.emplace_back(job.relative, job.loaded.stamp);
        if (job.loaded.same_status) {
            ++report.unchanged;
            return true;
        }
        const bool same = stored && stored->hash == job.loaded.hash;
        Result<void> written;
        if (!same) {
            Prepared prepared = job.loaded.prepared ? std::move(*job.loaded.prepared)
                                                    : prepare(config.workspace_id, job.relative, job.loaded.bytes);
            written = writer.write_file(job.relative, job.loaded.bytes, job.loaded.hash,
                job.loaded.modified.value_or(pass_time), stored == nullptr, std::move(prepared));
        }
        if (written)
            written = writer.write_stamp(job.relative, job.loaded.hash, job.loaded.stamp);
        if (!written) {
            failure = written.error();
            return false;
        }
        ++(same ? report.unchanged : report.indexed);
        return true;
    };
    // The readers stop (joined) before the writer and the connection go.
    const LoadContext context { config.max_file_bytes, config.workspace_id, writer.stored() };
    Readers readers(context);
    std::shared_ptr<const sys::UniqueFd> folder;
    std::string folder_path;
    const std::uint64_t walk_errors = walker::walk(config.root, repository, [&](const walker::WalkedFile& file) {
        ++report.scanned;
        if (!relative_path_is_storable(file.relative) || is_excluded_path(file.relative, file.name)) {
            ++report.skipped;
            return true;
        }
        auto job = std::make_shared<ReadJob>();
        job->name = file.name;
        job->relative = file.relative;
        // The walk closes its folders as it leaves them; a queued file keeps its own copy.
        const std::string_view parent = std::string_view(file.relative).substr(0, file.relative.size() - file.name.size());
        if (!folder || parent != folder_path) {
            folder_path = parent;
            auto copy = std::make_shared<sys::UniqueFd>(::fcntl(file.folder, F_DUPFD_CLOEXEC, 0));
            folder = *copy ? std::shared_ptr<const sys::UniqueFd>(std::move(copy)) : nullptr;
        }
        if (folder) {
            job->folder = folder;
        } else {
            // Out of descriptors: this one is loaded now, from the walk's own.
            job->loaded = load(file.folder, file.name, file.relative, context);
            job->state.store(ReadJob::State::Done);
        }
        readers.add(std::move(job));
        while (readers.queued() > Readers::AHEAD)
            if (!write(*readers.next()))
                return false;
        return true;
    }, observer);
    if (!failure)
        while (auto job = readers.next())
            if (!write(*job))
                break;
    if (failure)
        return fail(*failure);
    report.skipped += walk_errors;
    TRY(removed, writer.remove_untaken());
    report.removed = removed;
    TRY_VOID(writer.flush_text_rows());
    TRY_VOID(writer.rebuild_references());
    return report;
}

} // namespace

Result<RefreshReport> refresh(const MemoryManager& manager, walker::Observer* observer,
    std::future<walker::Repository> repository)
{
    const std::int64_t pass_time = now();
    const MemoryConfig& config = manager.config;
    RefreshReport report;
    {
        TRY(db, database::open(config.db_path));
        TRY_VOID(sql::exec(db, "BEGIN DEFERRED"));
        auto done = run_pass(db, config, pass_time, observer, repository);
        if (done) {
            if (auto committed = sql::exec(db, "COMMIT"); !committed)
                done = fail(std::move(committed.error()));
        }
        if (!done) {
            // A failed rollback leaves the transaction to end with the connection.
            (void)sql::exec(db, "ROLLBACK");
            return fail(done.error());
        }
        report = *done;
    }
    TRY(db, database::open(config.db_path));
    TRY_VOID(database::set_metadata(db, "indexed_at", std::to_string(pass_time)));
    return report;
}

Result<bool> repeat_unchanged(const MemoryConfig& config, const RefreshReport& last, std::int64_t pass_time)
{
    TRY(db, database::open(config.db_path));
    // Immediate: no other pass can come between the check and the writes.
    TRY_VOID(sql::exec(db, "BEGIN IMMEDIATE"));
    auto repeated = [&]() -> Result<bool> {
        TRY(indexed_at, database::metadata(db, "indexed_at"));
        if (!indexed_at || database::parse_decimal(*indexed_at) != last.finished_at)
            return false;
        // A pass finds every "references" edge again when nothing changed, and rewrites each.
        TRY(update, sql::Statement::prepare(db,
            "UPDATE graph_edges SET data='{}',fresh=1,updated_at=?1 WHERE kind='references' "
            "AND target_id IN (SELECT id FROM files)"));
        update.bind(1, pass_time);
        TRY_VOID(update.run());
        TRY_VOID(database::set_metadata(db, "indexed_at", std::to_string(pass_time)));
        return true;
    }();
    if (repeated && *repeated) {
        if (auto committed = sql::exec(db, "COMMIT"); !committed)
            repeated = fail(std::move(committed.error()));
    }
    if (!repeated || !*repeated)
        (void)sql::exec(db, "ROLLBACK");
    return repeated;
}

Result<std::optional<walker::LinkedFiles>> check_stored_status(const MemoryConfig& config)
{
    TRY(db, database::open_for_reading(config.db_path));
    TRY(rows, sql::Statement::prepare(db, "SELECT path,size,modified_ns,changed_ns,inode,checked_at,rules FROM file_stats"));
    walker::LinkedFiles linked;
    std::int64_t checked = 0;
    std::string path_of_file = config.root.native() + '/';
    const std::size_t root_length = path_of_file.size();
    for (;;) {
        TRY(found, rows.step());
        if (!found)
            break;
        TRY(path, rows.text(0));
        TRY(stored, read_stamp(rows, 1));
        path_of_file.resize(root_length);
        path_of_file += path;
        // As the walk would pass it over, a link or anything else in the file's place fails the look.
        auto stamp = sys::stamp_at(AT_FDCWD, path_of_file);
        if (!stamp || !has_stored_bytes(stored, *stamp))
            return std::optional<walker::LinkedFiles>();
        if (stamp->links > 1)
            linked.emplace_back(std::move(path), *stamp);
        ++checked;
    }
    // A stored file without a stamp has had its bytes since before stamps were kept: a pass reads it.
    TRY(count, sql::Statement::prepare(db, "SELECT count(*) FROM files"));
    TRY(counted, count.step());
    if (!counted)
        return std::optional<walker::LinkedFiles>();
    TRY(files, count.integer(0));
    return files == checked ? std::optional<walker::LinkedFiles>(std::move(linked)) : std::optional<walker::LinkedFiles>();
}

std::optional<std::string> resolve_import(std::string_view importer, std::string_view specifier,
    const std::unordered_map<std::string, std::string>& ids_by_path)
{
    std::string_view rest = specifier.substr(0, specifier.find_first_of("?#"));
    rest = text::trim(rest);
    while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"'))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\'' || rest.back() == '"'))
        rest.remove_suffix(1);
    if (rest.empty() || rest.starts_with('#') || rest.starts_with('/') || rest.find("://") != std::string_view::npos
        || rest.starts_with("data:"))
        return std::nullopt;

    std::vector<std::string_view> components;
    auto push = [&](std::string_view path) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos)
                end = path.size();
            const std::string_view part = path.substr(start, end - start);
            if (part == "..") {
                if (!components.empty())
                    components.pop_back();
            } else if (!part.empty() && part != ".") {
                components.push_back(part);
            }
            start = end + 1;
        }
    };
    if (const std::size_t slash = importer.rfind('/'); slash != std::string_view::npos)
        push(importer.substr(0, slash));
    push(rest);
    if (components.empty())
        return std::nullopt;
    std::string base;
    for (const std::string_view part : components) {
        if (!base.empty())
            base += '/';
        base += part;
    }
    for (char& c : base)
        if (c == '\\')
            c = '/';

    const std::string_view last = components.back();
    const std::size_t dot = last.find('.', 1);
    std::vector<std::string> candidates = { base };
    if (dot == std::string_view::npos) {
        for (const char* extension : { "ts", "tsx", "js", "jsx", "css", "html", "json" })
            candidates.push_back(base + "." + extension);
        for (const char* index : { "index.ts", "index.tsx", "index.js", "index.jsx", "index.html" })
            candidates.push_back(base + "/" + index);
    }
    for (std::string& candidate : candidates)
        if (ids_by_path.contains(candidate))
            return std::move(candidate);
    return std::nullopt;
}

} // namespace memory::indexer
