// Detached threads, with start failures turned into results.
#include "sys/thread.h"

#include "core/text.h"

#include <pthread.h>
#include <unistd.h>
#include <system_error>
#include <thread>

namespace sys {

Result<void> start_detached(std::function<void()> work)
{
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        return fail(text::os_error(error.code().value()));
    }
    return {};
}

void name_this_thread(const std::string& name)
{
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void nice_this_thread(int nice)
{
    // Linux keeps the nice value per thread, and nice() changes the calling thread's. A thread
    // left at its priority runs as before: nothing the caller could do about it.
    (void)::nice(nice);
}

} // namespace sys
