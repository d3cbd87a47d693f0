// A temporary directory removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;

    // Writes `bytes` to `relative`, creating parent folders.
    void write(const std::filesystem::path& relative, const std::string& bytes) const;
    std::string read(const std::filesystem::path& relative) const;
};

// The permission bits of a file or folder, as `ls -l` shows them; 0 when it cannot be read.
unsigned mode_of(const std::filesystem::path& path);
