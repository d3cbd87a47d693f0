// Command handlers of the key-value store and app-data files.
#include "store/commands.h"

#include "store/store.h"
#include "workbench/workbench.h"

namespace cmd {

Result<Json> load_all_store(workbench::Workbench& bench)
{
    TRY(data_dir, bench.data_dir);
    TRY(entries, store::load_all_store(data_dir));
    Json list = Json::array();
    for (auto& [key, value] : entries)
        list.push_back(Json::array({ std::move(key), std::move(value) }));
    return list;
}

Result<void> save_store(workbench::Workbench& bench, const StoreEntryArgs& args)
{
    TRY(data_dir, bench.data_dir);
    return store::save_store(data_dir, args.key, args.value);
}

Result<void> delete_store(workbench::Workbench& bench, const StoreKeyArgs& args)
{
    TRY(data_dir, bench.data_dir);
    return store::delete_store(data_dir, args.key);
}

Result<std::optional<std::string>> load_app_data(workbench::Workbench& bench, const StoreKeyArgs& args)
{
    TRY(data_dir, bench.data_dir);
    return store::load_app_data(data_dir, args.key);
}

Result<void> save_app_data(workbench::Workbench& bench, const StoreEntryArgs& args)
{
    TRY(data_dir, bench.data_dir);
    return store::save_app_data(data_dir, args.key, args.value);
}

} // namespace cmd
