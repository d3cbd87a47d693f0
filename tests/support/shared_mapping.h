// A file mapped shared with its descriptor closed, as a program that goes on writing to it leaves
// it: the close is the last that a watch of its folder hears, and the writes through the mapping
// after it show only in the file's status.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

class SharedMapping {
public:
    explicit SharedMapping(const std::filesystem::path& path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0) {
            m_size = static_cast<std::size_t>(info.st_size);
            m_bytes = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        if (fd >= 0)
            ::close(fd);
        EXPECT_NE(m_bytes, MAP_FAILED) << path;
    }
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;
    ~SharedMapping()
    {
        if (m_bytes != MAP_FAILED)
            ::munmap(m_bytes, m_size);
    }

    // Bytes of the file's own length.
    void write(const std::string& bytes)
    {
        ASSERT_NE(m_bytes, MAP_FAILED);
        ASSERT_EQ(bytes.size(), m_size);
        std::memcpy(m_bytes, bytes.data(), bytes.size());
        EXPECT_EQ(::msync(m_bytes, m_size, MS_SYNC), 0);
    }

private:
    void* m_bytes = MAP_FAILED;
    std::size_t m_size = 0;
};
