// memory_search and memory_context_for_task through the MCP endpoint (loopback HTTP, a kept-alive
// session) beside the same engine calls made directly in this process, on an index of 5,000
// generated files; between them, the same tool calls through the router in process, which tells
// the tool's own cost from the transport's. Run by hand: build/memory_tools_bench [files] [rounds]
#include "memory/manager.h"
#include "memory/retrieval.h"
#include "mcp/protocol.h"
#include "mcp/router.h"
#include "mcp/server.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "store/store.h"
#include "sys/file.h"

#include "timing.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <strings.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Generates a tree of TypeScript files, has the app index it through its own MCP tool, and then
// times the same queries by three routes. The order in main matters: the store is seeded before
// the server starts, the session is opened before the first tool call, and the index is built
// before a manager is opened on its database. A warm-up pass stops the run if the routes disagree,
// so the figures compare equal work. After that, round_of fills one Figures per tool, and
// print_figures turns these into medians and a verdict.
constexpr int QUERIES = 200;

// Does not return. std::exit skips the destructors of main's locals, so code after a call can rely
// on the checked condition, and the temporary tree stays on disk.
void die(const std::string& what)
{
    std::fprintf(stderr, "memory_tools_bench: %s\n", what.c_str());
    std::exit(1);
}

// A vocabulary of made-up words; each file draws a few hundred of them.
std::vector<std::string> vocabulary()
{
    // Three syllables out of 12 give 12 * 12 * 12 = 1728 words. No syllable is the beginning of
    // another, so no two combinations spell the same word.
    std::vector<std::string> words;
    const char* syllables[] = { "ka", "lo", "mir", "tan", "ve", "sor", "qui", "dex", "bra", "mul", "pen", "zo" };
    for (const char* a : syllables)
        for (const char* b : syllables)
            for (const char* c : syllables)
                words.push_back(std::string(a) + b + c);
    return words;
}

// Each file holds 4 functions with one drawn word in the name and 8 * 9 in the comments, so 4 * 73
// = 292 words. Files go round 50 folders: file 123 lands in module23, and 5,000 files make 100 per
// folder.
void write_tree(const fs::path& root, int files, const std::vector<std::string>& words)
{
    // The fixed seed makes repeated runs with one standard library index the same text, which
    // keeps their figures comparable.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("module" + std::to_string(i % 50));
        std::string text;
        for (int f = 0; f < 4; ++f) {
            // The file and function numbers keep names unique even when a word is drawn twice, as
            // in kalomir_12_3.
            text += "export function " + words[pick(random)] + "_" + std::to_string(i) + "_" + std::to_string(f) + "() {\n";
            for (int line = 0; line < 8; ++line) {
                text += "  // ";
                for (int w = 0; w < 9; ++w)
                    text += words[pick(random)] + " ";
                text += "\n";
            }
            text += "}\n";
        }
        // This error is not read: the check that stops the run is the one on writing the file.
        std::error_code error;
        fs::create_directories(folder, error);
        if (!sys::replace_file(folder / ("file" + std::to_string(i) + ".ts"), text))
            die("cannot write the tree");
    }
}

// A client for one session, making one request at a time. The single easy handle is reused so that
// the connection stays open between calls; a new handle per call would add a connect to each
// timing. url and token must be set before the first post, while session fills itself from the
// first answer that carries one.
struct Http {
    CURL* curl = curl_easy_init();
    std::string url, token, session, body;
    curl_slist* headers = nullptr;

    // libcurl may hand over a body in several pieces, hence the append; post empties body
    // beforehand. Returning a number other than the bytes received would make libcurl abort the
    // transfer.
    static size_t take(char* data, size_t size, size_t count, void* self)
    {
        static_cast<Http*>(self)->body.append(data, size * count);
        return size * count;
    }
    static size_t header(char* data, size_t size, size_t count, void* self)
    {
        // The data has no terminating zero, so the line is copied by its length before any string
        // function sees it.
        const std::string line(data, size * count);
        // Header names ignore case, hence strncasecmp. The prefix is 16 characters long: in
        // "Mcp-Session-Id: abc" followed by CR LF, the CR is at 19, and 19 - 16 leaves the three
        // characters of "abc".
        const std::string name = "mcp-session-id: ";
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
            static_cast<Http*>(self)->session = line.substr(name.size(), line.find_first_of("\r\n") - name.size());
        return size * count;
    }

    // Sends one message and returns the whole body parsed as a single JSON document, which is why
    // plain JSON is the one type accepted.
    Json post(const Json& message)
    {
        // The list is rebuilt per request because the session header can join it only after the
        // first answer. libcurl keeps the pointer and makes no copy, so the old list is released
        // here, with no transfer running, and not right after setting it.
        if (headers)
            curl_slist_free_all(headers);
        headers = nullptr;
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Accept: application/json");
        if (!session.empty())
            headers = curl_slist_append(headers, ("Mcp-Session-Id: " + session).c_str());
        // CURLOPT_POSTFIELDS does not copy the text, so this string has to live until
        // curl_easy_perform returns.
        const std::string text = message.dump();
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        // The limit covers the entire exchange, and the indexing call goes through here too: a
        // tree that takes over 60 seconds to index ends the run.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        // An HTTP error status still counts as CURLE_OK here; such an answer is judged by its body
        // further down.
        if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK)
            die(std::string("request failed: ") + curl_easy_strerror(code));
        // With exceptions turned off, a malformed body comes back as a discarded value, so the
        // message can quote its first 200 characters.
        Json answer = Json::parse(body, nullptr, false);
        if (answer.is_discarded())
            die("not JSON: " + body.substr(0, 200));
        return answer;
    }

    // The tool's text; a failure stops the benchmark.
    std::string call(int id, const char* tool, const Json& arguments)
    {
        const Json answer = post({ { "jsonrpc", "2.0" }, { "id", id }, { "method", "tools/call" },
            { "params", { { "name", tool }, { "arguments", arguments } } } });
        const Json& result = answer["result"];
        if (!result.is_object() || result["isError"] != false)
            die(std::string(tool) + " failed: " + answer.dump().substr(0, 300));
        return result["content"][0]["text"];
    }
};

// The three ways a query is answered: the tool over the endpoint, the same tool through the router
// in this process (no transport), and the engine call alone.
enum Side { ENDPOINT, ROUTER, DIRECT, SIDES };
using Run = std::function<void(const std::string& query)>;

// The per-round p50 of each side, and every query's endpoint time less its direct one.
struct Figures {
    std::vector<double> p50[SIDES];
    // Pooled over all rounds, unlike p50: 200 queries in 5 rounds give 1,000 differences, but 5
    // medians per side.
    std::vector<double> overhead;
};

// One round over every query, its three calls taken back to back so that all see the same load
// on the machine; the side that goes first turns with the query and the round.
void round_of(Figures& figures, const std::vector<std::string>& queries, int round, const Run (&runs)[SIDES])
{
    std::vector<double> times[SIDES];
    for (std::size_t i = 0; i < queries.size(); ++i) {
        double took[SIDES] {};
        for (std::size_t k = 0; k < SIDES; ++k) {
            // For query 4 in round 1 the sum starts at 5, so the order is 2, 0, 1: direct,
            // endpoint, router. Without the turn, one side would keep meeting caches warmed by the
            // others.
            const std::size_t side = (i + static_cast<std::size_t>(round) + k) % SIDES;
            const auto start = std::chrono::steady_clock::now();
            // Run returns void, so the answer is dropped inside the call, and the time includes
            // freeing it on each side.
            runs[side](queries[i]);
            took[side] = elapsed_ms(start);
        }
        for (std::size_t side = 0; side < SIDES; ++side)
            times[side].push_back(took[side]);
        // Subtracting within one query cancels how costly that query is, which a difference
        // between two medians would not.
        figures.overhead.push_back(took[ENDPOINT] - took[DIRECT]);
    }
    for (std::size_t side = 0; side < SIDES; ++side)
        figures.p50[side].push_back(quantile(times[side], 0.5));
}

// Prints the three sides and whether the endpoint stays within 1.2x the direct figure plus 1 ms.
void print_figures(const char* what, const char* (&labels)[SIDES], Figures& figures)
{
    double median[SIDES];
    for (std::size_t side = 0; side < SIDES; ++side)
        median[side] = print_rounds(labels[side], figures.p50[side]);
    // The extra 1 ms allows for a fixed transport cost that would dominate short calls: with a
    // direct median of 5 ms the goal is 7 ms, so 6.8 ms meets it although its ratio is 1.36x.
    const double mcp = median[ENDPOINT], direct = median[DIRECT];
    std::printf("  %s: ratio of medians %.2fx (router alone %.2fx), goal <= 1.2x + 1 ms = %.2f ms: %s; "
                "per-query overhead p50 %.2f ms\n",
        what, mcp / direct, median[ROUTER] / direct, 1.2 * direct + 1, mcp <= 1.2 * direct + 1 ? "met" : "NOT met",
        quantile(figures.overhead, 0.5));
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
    // An argument below 5, or one that is not a number and so reads as 0, still gives five rounds.
    const int rounds = std::max(5, argc > 2 ? std::atoi(argv[2]) : 5);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/memory-tools-bench-XXXXXX";
    if (!mkdtemp(pattern))
        die("no temporary folder");
    // The data folder sits beside the indexed root, not in it, so the database does not become
    // part of the tree being indexed.
    const fs::path temp = pattern, root = temp / "space", data = temp / "data";
    const auto words = vocabulary();
    write_tree(root, files, words);

    shell::HeadlessApp app(data);
    {
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
    }
    // The id "bench" has to agree in three places: here, in the active space saved below, and in
    // the manager and database name opened later. The tool calls name no space themselves.
    const Json spaces = Json::array({ { { "id", "bench" }, { "name", "bench" }, { "hue", 1 }, { "pinned", false },
        { "workdir", root.string() } } });
    // Stored values are JSON text, which is why the active id carries its own quotes.
    if (!store::save_store(data, "brambleyard-spaces", spaces.dump()) || !store::save_store(data, "brambleyard-active-space", "\"bench\""))
        die("cannot seed the store");
    auto runtime = mcp::start(app);
    if (!runtime)
        die("server: " + runtime.error());

    curl_global_init(CURL_GLOBAL_DEFAULT);
    Http http;
    http.url = mcp::endpoint(runtime->port);
    http.token = runtime->token;
    // The answer's body is not needed: what counts is the session id, which the header callback
    // picks up on the way.
    http.post({ { "jsonrpc", "2.0" }, { "id", 0 }, { "method", "initialize" },
        { "params", { { "protocolVersion", "2025-11-25" }, { "capabilities", Json::object() },
                        { "clientInfo", { { "name", "bench" }, { "version", "1" } } } } } });
    if (http.session.empty())
        die("no session");

    // The index is made through the tool itself; the direct calls use the manager it made.
    const auto indexing = std::chrono::steady_clock::now();
    // Parsed a second time because the tool's text is itself JSON inside the JSON of the reply.
    const Json report = Json::parse(http.call(1, "memory_refresh", Json::object()));
    std::printf("index: %d files in %.0f ms: %s\n", files, elapsed_ms(indexing), report.dump().c_str());
    const Json status = Json::parse(http.call(2, "memory_status", Json::object()));
    // Opened on the same database file the tool has just filled, so direct and tool calls read one
    // index.
    auto manager = memory::MemoryManager::open(memory::MemoryConfig("bench", root, data / "memory" / "bench.sqlite3"));
    if (!manager)
        die("open: " + manager.error());
    std::printf("database: %s files, %s nodes\n", status["fileCount"].dump().c_str(), status["nodeCount"].dump().c_str());

    // Queries draw on the files' own vocabulary, so they find matches: 5,000 files hold 1,460,000
    // drawn words, about 845 uses of each.
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::vector<std::string> queries;
    for (int i = 0; i < QUERIES; ++i)
        queries.push_back(words[pick(random)] + " " + words[pick(random)] + " " + words[pick(random)]);

    // Starts above the ids 0 to 2 used so far and is shared by the endpoint and router calls, so
    // no id repeats.
    int id = 10;
    // The router's own handler, as the endpoint's sessions have it.
    mcp::ApprovalBroker approvals;
    // The callback accepts whatever it is given, does nothing and reports success.
    mcp::BrambleyardMcp handler { app, approvals, [](std::string_view, const Json&) -> Result<void> { return {}; } };
    // Builds the same request as Http::call but hands it over as a Json value, so writing it out,
    // the socket and parsing the reply all drop out of the router's time.
    const auto routed = [&](const char* tool, Json arguments) {
        const auto message = mcp::read_message({ { "jsonrpc", "2.0" }, { "id", id++ }, { "method", "tools/call" },
            { "params", { { "name", tool }, { "arguments", std::move(arguments) } } } });
        if (!message)
            die("not a request: " + message.error().message);
        const Json answer = mcp::answer(handler, *message);
        if (answer["result"]["isError"] != false)
            die(std::string(tool) + " failed in the router: " + answer.dump().substr(0, 300));
        return answer["result"]["content"][0]["text"].get<std::string>();
    };

    // Timed: the tool call with its answer's text, and the engine call alone.
    const auto mcp_search = [&](const std::string& q) { return http.call(id++, "memory_search", { { "query", q } }); };
    const auto routed_search = [&](const std::string& q) { return routed("memory_search", { { "query", q } }); };
    const auto direct_search = [&](const std::string& q) {
        // The tool call passes no limit, so 30 has to equal what the tool uses by itself;
        // otherwise the warm-up comparison can fail.
        auto hits = memory::retrieval::search(manager->config.db_path, q, 30);
        if (!hits)
            die("search failed: " + hits.error());
        // Moved out of the result, so that copying the hits does not add to the direct time.
        return std::move(*hits);
    };
    const auto mcp_context = [&](const std::string& q) {
        return http.call(id++, "memory_context_for_task", { { "task", q } });
    };
    const auto routed_context = [&](const std::string& q) { return routed("memory_context_for_task", { { "task", q } }); };
    const auto direct_context = [&](const std::string& q) {
        // As with the search limit, 4000 must match the tool's own default for the packets to
        // compare equal.
        auto packet = manager->context_for_task(q, 4000);
        if (!packet)
            die("context failed: " + packet.error());
        return std::move(*packet);
    };

    // A warm-up pass over every query, which also shows that the three sides give the same answers.
    std::size_t hits = 0;
    for (const std::string& q : queries) {
        const std::string searched = mcp_search(q);
        // Starts as an array so that a query without hits compares as [] and not as null.
        Json direct = Json::array();
        for (const auto& hit : direct_search(q))
            direct.push_back(memory::to_json(hit));
        // The direct hits are compared as parsed JSON, where spacing does not matter but the order
        // of hits does. The two tool answers must match character for character.
        if (Json::parse(searched) != direct || routed_search(q) != searched)
            die("the three searches differ for \"" + q + "\"");
        const std::string packet = mcp_context(q);
        if (Json::parse(packet) != memory::to_json(direct_context(q)) || routed_context(q) != packet)
            die("the three context packets differ for \"" + q + "\"");
        hits += direct.size();
    }
    std::printf("warm-up: the three sides answer alike; %.1f search hits per query\n", static_cast<double>(hits) / QUERIES);

    // round_of picks a function by its Side value, so these entries must stay in the order
    // endpoint, router, direct, and so must the labels below.
    const Run searches[SIDES] = { mcp_search, routed_search, direct_search };
    const Run contexts[SIDES] = { mcp_context, routed_context, direct_context };
    Figures search, context;
    // Both tools are timed in every round, so a slow spell of the machine touches both and not
    // just one.
    for (int round = 0; round < rounds; ++round) {
        round_of(search, queries, round, searches);
        round_of(context, queries, round, contexts);
    }
    std::printf("p50 over %d queries per round, %d rounds; each query on the three sides back to back, the first\n"
                "side turning with the query and the round:\n",
        QUERIES, rounds);
    const char* search_labels[SIDES] = { "memory_search through MCP", "  the same in process, no HTTP", "retrieval::search direct" };
    const char* context_labels[SIDES] = { "memory_context_for_task through MCP", "  the same in process, no HTTP",
        "context_for_task direct" };
    print_figures("search", search_labels, search);
    print_figures("context", context_labels, context);

    // The server is told to stop before the folder holding its data is removed.
    runtime->task->abort();
    curl_easy_cleanup(http.curl);
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    // The exit status does not depend on the goal: a missed one shows only in the printed verdict.
    return 0;
}
