// MemoryRegistry: one memory manager per space and folder, and the spaces being indexed.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace memory_bridge {

struct MemoryManager;

struct MemoryRegistry {
    std::mutex managers_mutex; // guards managers
    std::map<std::pair<std::string, std::string>, std::shared_ptr<MemoryManager>> managers;
    std::mutex indexing_mutex; // guards indexing
    std::set<std::string> indexing;
};

} // namespace memory_bridge
