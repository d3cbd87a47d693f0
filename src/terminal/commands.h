// Command handlers of the terminal sessions, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/result.h"
#include "terminal/terminal.h"

#include <array>
#include <cstdint>
#include <string>

namespace workbench {
struct Workbench;
}

namespace cmd {

struct WritePtyArgs {
    std::string id;
    std::string data;
    static constexpr auto table()
    {
        return std::array { fields::field<&WritePtyArgs::id>("id"), fields::field<&WritePtyArgs::data>("data") };
    }
};

struct ResizePtyArgs {
    std::string id;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    static constexpr auto table()
    {
        using A = ResizePtyArgs;
        return std::array { fields::field<&A::id>("id"), fields::field<&A::rows>("rows"), fields::field<&A::cols>("cols") };
    }
};

struct PtyArgs {
    std::string id;
    static constexpr auto table() { return std::array { fields::field<&PtyArgs::id>("id") }; }
};

Result<void> create_pty(workbench::Workbench& bench, const terminal::PtyOptions& options);
Result<void> write_pty(workbench::Workbench& bench, const WritePtyArgs& args);
Result<void> resize_pty(workbench::Workbench& bench, const ResizePtyArgs& args);
Result<void> kill_pty(workbench::Workbench& bench, const PtyArgs& args);

} // namespace cmd
