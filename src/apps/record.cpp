// The record of the running launcher apps. What it names is checked before anything is done to
// it: a group must be one of ours below the unified hierarchy, a process must have the pid and
// start time recorded, all in the same boot, so a reused pid or a stale entry is never signalled.
#include "apps/record.h"

#include "apps/holding.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/text.h"
#include "sys/cgroup.h"
#include "sys/file.h"
#include "sys/supervisor.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace apps {

namespace {

std::string boot_id()
{
    auto id = sys::read_file("/proc/sys/kernel/random/boot_id");
    return id ? std::string(text::trim(*id)) : std::string();
}

Json to_json(const std::string& id, const HeldApp& where)
{
    return { { "id", id }, { "group", where.group.string() }, { "ownGroup", where.own_group },
        { "supervisor", where.supervisor }, { "supervisorStart", where.supervisor_start }, { "shell", where.shell },
        { "shellStart", where.shell_start } };
}

template <class T>
T number_or_zero(const Json& entry, const char* key)
{
    const Json* value = json::find_member(entry, key);
    return value && value->is_number_integer() && *value >= 0 ? value->get<T>() : T {};
}

std::optional<std::pair<std::string, HeldApp>> from_json(const Json& entry)
{
    const Json* id = json::find_member(entry, "id");
    const Json* group = json::find_member(entry, "group");
    const Json* own = json::find_member(entry, "ownGroup");
    if (!id || !id->is_string() || !group || !group->is_string() || !own || !own->is_boolean())
        return std::nullopt;
    HeldApp where;
    where.group = group->get<std::string>();
    where.own_group = own->get<bool>();
    where.supervisor = number_or_zero<pid_t>(entry, "supervisor");
    where.supervisor_start = number_or_zero<std::uint64_t>(entry, "supervisorStart");
    where.shell = number_or_zero<pid_t>(entry, "shell");
    where.shell_start = number_or_zero<std::uint64_t>(entry, "shellStart");
    return std::pair { id->get<std::string>(), std::move(where) };
}

// Whether the recorded app still runs as recorded: its group still holds processes, or without
// one, its supervisor (the same process, and ours) or its shell still lives.
bool still_runs(const HeldApp& where)
{
    if (!where.group.empty())
        return sys::is_group_named(where.group, GROUP_PREFIX) && sys::group_populated(where.group);
    if (where.supervisor > 0 && where.supervisor_start != 0 && sys::start_time(where.supervisor) == where.supervisor_start) {
        const auto program = sys::program_of(where.supervisor);
        return program && std::filesystem::path(*program).filename() == sys::SUPERVISOR_PROGRAM;
    }
    return where.shell > 0 && where.shell_start != 0 && sys::start_time(where.shell) == where.shell_start;
}

} // namespace

void restore_launched_apps(ProcessManager& manager, const std::filesystem::path& data_dir)
{
    manager.record_file = data_dir / RECORD_FILE;
    auto text = sys::read_file_if_exists(manager.record_file);
    if (!text || !*text)
        return;
    auto record = json::parse(**text);
    std::vector<std::pair<std::string, HeldApp>> running;
    const Json* boot = record ? json::find_member(*record, "boot") : nullptr;
    const Json* entries = record ? json::find_member(*record, "apps") : nullptr;
    if (boot && boot->is_string() && *boot == boot_id() && entries && entries->is_array()) {
        for (const Json& entry : *entries) {
            auto app = from_json(entry);
            if (!app)
                continue;
            if (still_runs(app->second))
                running.push_back(std::move(*app));
            else if (app->second.own_group && sys::is_group_named(app->second.group, GROUP_PREFIX))
                (void)sys::remove_group(app->second.group); // left empty by a run that ended
        }
    }
    {
        std::lock_guard lock(manager.mutex);
        for (auto& [id, where] : running) {
            auto holding = std::make_shared<AppHolding>();
            holding->where = std::move(where);
            manager.processes.try_emplace(id, AppProcess { std::move(holding), std::make_shared<AppLog>(), nullptr, false });
        }
    }
    save_record(manager);
}

void save_record(ProcessManager& manager)
{
    if (manager.record_file.empty())
        return;
    Json apps = Json::array();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(manager.mutex);
        generation = ++manager.record_generation;
        for (const auto& [id, process] : manager.processes)
            if (!process.stopped && process.holding)
                apps.push_back(to_json(id, process.holding->where));
    }
    const Json record { { "boot", boot_id() }, { "apps", std::move(apps) } };
    std::lock_guard file_lock(manager.record_mutex);
    // A later change wrote its record first.
    if (generation < manager.record_written)
        return;
    manager.record_written = generation;
    auto written = sys::create_private_directories(manager.record_file.parent_path());
    if (written)
        written = sys::replace_file(manager.record_file, record.dump(), sys::PRIVATE_FILE_MODE);
    if (!written)
        logging::write_line("apps: could not record the running apps: " + written.error());
}

} // namespace apps
