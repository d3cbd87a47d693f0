// Command handlers of file access and file search, and their argument records.
#pragma once

#include "core/fields.h"
#include "core/json.h"
#include "core/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace cmd {

struct PathArgs {
    std::string path;
    static constexpr auto table() { return std::array { fields::field<&PathArgs::path>("path") }; }
};

struct WriteFileArgs {
    std::string path;
    std::string content;
    static constexpr auto table()
    {
        return std::array { fields::field<&WriteFileArgs::path>("path"), fields::field<&WriteFileArgs::content>("content") };
    }
};

struct SearchFilesArgs {
    std::string root;
    std::string query;
    std::optional<std::uint64_t> limit;
    static constexpr auto table()
    {
        using A = SearchFilesArgs;
        return std::array { fields::field<&A::root>("root"), fields::field<&A::query>("query"),
            fields::field<&A::limit>("limit", fields::USIZE) };
    }
};

Result<Json> read_dir(const PathArgs& args);
Result<std::string> read_file(const PathArgs& args);
Result<void> write_file(const WriteFileArgs& args);
Result<Json> search_files(const SearchFilesArgs& args);

} // namespace cmd
