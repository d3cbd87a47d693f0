// Shared state objects by type, registered once before the event loop and kept until shutdown.
#pragma once

#include <cassert>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace shell {

class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> object, std::string name)
    {
        std::lock_guard lock(m_mutex);
        const auto [it, inserted] = m_objects.emplace(std::type_index(typeid(T)), std::move(object));
        assert(inserted && "a state type is registered once");
        (void)it;
        if (inserted)
            m_order.push_back(std::move(name));
    }

    template <class T>
    T& get()
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_objects.find(std::type_index(typeid(T)));
        assert(it != m_objects.end() && "state object registered at start-up");
        return *static_cast<T*>(it->second.get());
    }

    template <class T>
    bool has()
    {
        std::lock_guard lock(m_mutex);
        return m_objects.contains(std::type_index(typeid(T)));
    }

    // Destroys every state object, outside the lock, since a destructor may look up another.
    void clear()
    {
        std::unordered_map<std::type_index, std::shared_ptr<void>> objects;
        {
            std::lock_guard lock(m_mutex);
            objects.swap(m_objects);
        }
    }

    std::vector<std::string> order()
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }

private:
    std::mutex m_mutex; // guards m_objects and m_order
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_objects;
    std::vector<std::string> m_order;
};

} // namespace shell
