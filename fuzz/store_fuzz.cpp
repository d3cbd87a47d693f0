// The store over arbitrary keys, values and file names: a run of saves, deletes, app-data
// writes and foreign files in the store folder, checked against a plain model. Invalid keys
// write nothing, nothing lands outside the data folder, and the listing is exactly the files
// that are UTF-8 JSON entries.
#include "store/store.h"

#include "check.h"
#include "core/text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int MAX_STEPS = 12;

struct Scratch {
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "brambleyard-store-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()));
        root = pattern;
        data = root / "data";
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    fs::path data;
};

Scratch& scratch()
{
    static Scratch instance;
    return instance;
}

enum class Kind { File, Folder };

struct Node {
    Kind kind;
    std::string bytes;
};

struct Model {
    std::map<std::string, Node> store; // store/ by file name
    std::map<std::string, std::string> app_data; // <key>.dat by key
};

// One name in a folder: no separator, no NUL, not "." or "..".
bool is_plain_name(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool is_folder_in(const Model& model, const std::string& name)
{
    const auto it = model.store.find(name);
    return it != model.store.end() && it->second.kind == Kind::Folder;
}

void check_invalid(const Result<void>& result)
{
    FUZZ_CHECK(!result && result.error() == store::INVALID_KEY);
}

void step(FuzzedDataProvider& input, Model& model)
{
    const fs::path folder = scratch().data / "store";
    const int op = input.ConsumeIntegralInRange(0, 4);
    const std::string name = input.ConsumeRandomLengthString(64);
    const std::string bytes = input.ConsumeRandomLengthString(256);
    const bool valid = store::is_valid_key(name);
    const std::string file = name + ".json";
    switch (op) {
    case 0: { // a file some other program left in the store folder
        if (!is_plain_name(name) || is_folder_in(model, name))
            return;
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << bytes;
        model.store[name] = { Kind::File, bytes };
        return;
    }
    case 1: {
        if (is_folder_in(model, file))
            return;
        const auto saved = store::save_store(scratch().data, name, bytes);
        if (!valid)
            return check_invalid(saved);
        FUZZ_CHECK(saved.has_value());
        model.store[file] = { Kind::File, bytes };
        return;
    }
    case 2: {
        if (is_folder_in(model, file))
            return;
        const auto deleted = store::delete_store(scratch().data, name);
        if (!valid)
            return check_invalid(deleted);
        FUZZ_CHECK(deleted.has_value());
        model.store.erase(file);
        return;
    }
    case 3: {
        const auto saved = store::save_app_data(scratch().data, name, bytes);
        const auto loaded = store::load_app_data(scratch().data, name);
        if (!valid) {
            check_invalid(saved);
            FUZZ_CHECK(!loaded && loaded.error() == store::INVALID_KEY);
            return;
        }
        FUZZ_CHECK(saved.has_value());
        if (text::is_valid_utf8(bytes))
            FUZZ_CHECK(loaded && *loaded == bytes);
        else
            FUZZ_CHECK(!loaded && loaded.error() == "stream did not contain valid UTF-8");
        model.app_data[name] = bytes;
        return;
    }
    default: { // a folder whose name looks like an entry
        if (!is_plain_name(name) || model.store.contains(name))
            return;
        fs::create_directories(folder / name);
        model.store[name] = { Kind::Folder, {} };
        return;
    }
    }
}

std::vector<store::Entry> expected_listing(const Model& model)
{
    std::vector<store::Entry> entries;
    for (const auto& [name, node] : model.store) {
        const auto dot = name.rfind('.');
        if (node.kind != Kind::File || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json")
            continue;
        if (text::is_valid_utf8(name) && text::is_valid_utf8(node.bytes))
            entries.emplace_back(name.substr(0, dot), node.bytes);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

// What is on disk is what the model says: no temporary files left, nothing outside data/.
void check_disk(const Model& model)
{
    const Scratch& where = scratch();
    const auto top = names_in(where.root);
    FUZZ_CHECK(top.empty() || top == std::set<std::string> { "data" });
    std::set<std::string> data_names;
    for (const auto& [key, bytes] : model.app_data)
        data_names.insert(key + ".dat");
    if (fs::exists(where.data / "store"))
        data_names.insert("store");
    FUZZ_CHECK(names_in(where.data) == data_names);
    std::set<std::string> store_names;
    for (const auto& [name, node] : model.store)
        store_names.insert(name);
    FUZZ_CHECK(names_in(where.data / "store") == store_names);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::error_code ignored;
    fs::remove_all(scratch().data, ignored);

    FuzzedDataProvider input(data, size);
    Model model;
    for (int i = 0; i < MAX_STEPS && input.remaining_bytes() > 0; ++i)
        step(input, model);

    auto listed = store::load_all_store(scratch().data);
    FUZZ_CHECK(listed.has_value());
    std::sort(listed->begin(), listed->end());
    FUZZ_CHECK(*listed == expected_listing(model));
    auto direct = store::list_store_folder(scratch().data / "store");
    FUZZ_CHECK(direct.has_value());
    std::sort(direct->begin(), direct->end());
    FUZZ_CHECK(*direct == *listed);
    check_disk(model);
    return 0;
}
