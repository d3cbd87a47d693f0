// Command handlers of the Kanban board files, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/result.h"

#include <array>
#include <string>

namespace workbench {
struct Workbench;
}

namespace cmd {

struct BoardArgs {
    std::string space_id;
    static constexpr auto table() { return std::array { fields::field<&BoardArgs::space_id>("spaceId") }; }
};

struct SaveBoardArgs {
    std::string space_id;
    std::string value;
    static constexpr auto table()
    {
        return std::array { fields::field<&SaveBoardArgs::space_id>("spaceId"), fields::field<&SaveBoardArgs::value>("value") };
    }
};

Result<void> initialize_kanban_board(workbench::Workbench& bench, const BoardArgs& args);
Result<std::string> load_kanban_board(workbench::Workbench& bench, const BoardArgs& args);
Result<void> save_kanban_board(workbench::Workbench& bench, const SaveBoardArgs& args);
Result<void> delete_kanban_board(workbench::Workbench& bench, const BoardArgs& args);

} // namespace cmd
