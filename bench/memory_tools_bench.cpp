// memory_search and memory_context_for_task through the MCP endpoint (loopback HTTP, a kept-alive
// session) beside the same engine calls made directly in this process, on an index of 5,000
// generated files. Run by hand: build/memory_tools_bench [files] [rounds]
#include "memory/manager.h"
#include "memory/retrieval.h"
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
#include <random>
#include <strings.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int QUERIES = 200;

void die(const std::string& what)
{
    std::fprintf(stderr, "memory_tools_bench: %s\n", what.c_str());
    std::exit(1);
}

// A vocabulary of made-up words; each file draws a few hundred of them.
std::vector<std::string> vocabulary()
{
    std::vector<std::string> words;
    const char* syllables[] = { "ka", "lo", "mir", "tan", "ve", "sor", "qui", "dex", "bra", "mul", "pen", "zo" };
    for (const char* a : syllables)
        for (const char* b : syllables)
            for (const char* c : syllables)
                words.push_back(std::string(a) + b + c);
    return words;
}

void write_tree(const fs::path& root, int files, const std::vector<std::string>& words)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("module" + std::to_string(i % 50));
        std::string text;
        for (int f = 0; f < 4; ++f) {
            text += "export function " + words[pick(random)] + "_" + std::to_string(i) + "_" + std::to_string(f) + "() {\n";
            for (int line = 0; line < 8; ++line) {
                text += "  // ";
                for (int w = 0; w < 9; ++w)
                    text += words[pick(random)] + " ";
                text += "\n";
            }
            text += "}\n";
        }
        std::error_code error;
        fs::create_directories(folder, error);
        if (!sys::replace_file(folder / ("file" + std::to_string(i) + ".ts"), text))
            die("cannot write the tree");
    }
}

struct Http {
    CURL* curl = curl_easy_init();
    std::string url, token, session, body;
    curl_slist* headers = nullptr;

    static size_t take(char* data, size_t size, size_t count, void* self)
    {
        static_cast<Http*>(self)->body.append(data, size * count);
        return size * count;
    }
    static size_t header(char* data, size_t size, size_t count, void* self)
    {
        const std::string line(data, size * count);
        const std::string name = "mcp-session-id: ";
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
            static_cast<Http*>(self)->session = line.substr(name.size(), line.find_first_of("\r\n") - name.size());
        return size * count;
    }

    Json post(const Json& message)
    {
        if (headers)
            curl_slist_free_all(headers);
        headers = nullptr;
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Accept: application/json");
        if (!session.empty())
            headers = curl_slist_append(headers, ("Mcp-Session-Id: " + session).c_str());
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
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK)
            die(std::string("request failed: ") + curl_easy_strerror(code));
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

// The p50 of one series, in milliseconds.
template <class F>
double p50_ms(const std::vector<std::string>& queries, F&& run)
{
    std::vector<double> times;
    for (const std::string& query : queries) {
        const auto start = std::chrono::steady_clock::now();
        run(query);
        times.push_back(elapsed_ms(start));
    }
    return quantile(times, 0.5);
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = std::max(5, argc > 2 ? std::atoi(argv[2]) : 5);
    char pattern[] = "/tmp/memory-tools-bench-XXXXXX";
    if (!mkdtemp(pattern))
        die("no temporary folder");
    const fs::path temp = pattern, root = temp / "space", data = temp / "data";
    const auto words = vocabulary();
    write_tree(root, files, words);

    shell::HeadlessApp app(data);
    {
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
    }
    const Json spaces = Json::array({ { { "id", "bench" }, { "name", "bench" }, { "hue", 1 }, { "pinned", false },
        { "workdir", root.string() } } });
    if (!store::save_store(data, "brambleyard-spaces", spaces.dump()) || !store::save_store(data, "brambleyard-active-space", "\"bench\""))
        die("cannot seed the store");
    auto runtime = mcp::start(app);
    if (!runtime)
        die("server: " + runtime.error());

    curl_global_init(CURL_GLOBAL_DEFAULT);
    Http http;
    http.url = mcp::endpoint(runtime->port);
    http.token = runtime->token;
    http.post({ { "jsonrpc", "2.0" }, { "id", 0 }, { "method", "initialize" },
        { "params", { { "protocolVersion", "2025-11-25" }, { "capabilities", Json::object() },
                        { "clientInfo", { { "name", "bench" }, { "version", "1" } } } } } });
    if (http.session.empty())
        die("no session");

    // The index is made through the tool itself; the direct calls use the manager it made.
    const auto indexing = std::chrono::steady_clock::now();
    const Json report = Json::parse(http.call(1, "memory_refresh", Json::object()));
    std::printf("index: %d files in %.0f ms: %s\n", files, elapsed_ms(indexing), report.dump().c_str());
    const Json status = Json::parse(http.call(2, "memory_status", Json::object()));
    auto manager = memory::MemoryManager::open(memory::MemoryConfig("bench", root, data / "memory" / "bench.sqlite3"));
    if (!manager)
        die("open: " + manager.error());
    std::printf("database: %s files, %s nodes\n", status["fileCount"].dump().c_str(), status["nodeCount"].dump().c_str());

    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::vector<std::string> queries;
    for (int i = 0; i < QUERIES; ++i)
        queries.push_back(words[pick(random)] + " " + words[pick(random)] + " " + words[pick(random)]);

    int id = 10;
    std::vector<double> mcp_search, direct_search, mcp_context, direct_context;
    for (int round = 0; round < rounds; ++round) {
        mcp_search.push_back(p50_ms(queries, [&](const std::string& q) { http.call(id++, "memory_search", { { "query", q } }); }));
        direct_search.push_back(p50_ms(queries, [&](const std::string& q) {
            if (!memory::retrieval::search(manager->config.db_path, q, 30))
                die("search failed");
        }));
        mcp_context.push_back(
            p50_ms(queries, [&](const std::string& q) { http.call(id++, "memory_context_for_task", { { "task", q } }); }));
        direct_context.push_back(p50_ms(queries, [&](const std::string& q) {
            if (!manager->context_for_task(q, 4000))
                die("context failed");
        }));
    }
    std::printf("p50 over %d queries per round, %d rounds (alternating):\n", QUERIES, rounds);
    const double ms = print_rounds("memory_search through MCP", mcp_search);
    const double ds = print_rounds("retrieval::search direct", direct_search);
    const double mc = print_rounds("memory_context_for_task through MCP", mcp_context);
    const double dc = print_rounds("context_for_task direct", direct_context);
    std::printf("ratio of medians: search %.2fx (goal <= 1.2x + 1 ms: %s), context %.2fx (%s)\n", ms / ds,
        ms <= 1.2 * ds + 1 ? "met" : "NOT met", mc / dc, mc <= 1.2 * dc + 1 ? "met" : "NOT met");

    runtime->task->abort();
    curl_easy_cleanup(http.curl);
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return 0;
}
