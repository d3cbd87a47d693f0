// Command handlers of the key-value store and app-data files, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"

#include <array>
#include <optional>
#include <string>

namespace workbench {
struct Workbench;
}

namespace cmd {

struct StoreKeyArgs {
    std::string key;
    static constexpr auto table() { return std::array { fields::field<&StoreKeyArgs::key>("key") }; }
};

struct StoreEntryArgs {
    std::string key;
    std::string value;
    static constexpr auto table()
    {
        return std::array { fields::field<&StoreEntryArgs::key>("key"), fields::field<&StoreEntryArgs::value>("value") };
    }
};

Result<Json> load_all_store(workbench::Workbench& bench);
Result<void> save_store(workbench::Workbench& bench, const StoreEntryArgs& args);
Result<void> delete_store(workbench::Workbench& bench, const StoreKeyArgs& args);
Result<std::optional<std::string>> load_app_data(workbench::Workbench& bench, const StoreKeyArgs& args);
Result<void> save_app_data(workbench::Workbench& bench, const StoreEntryArgs& args);

} // namespace cmd
