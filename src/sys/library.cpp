#include "sys/library.h"

#include <dlfcn.h>

#include <string>

namespace sys {

Result<void*> library_symbol(const char* library, const char* symbol)
{
    // Opening a library already open only counts up its use; it stays open for good.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        return fail(std::string("cannot load ") + library + ": " + (error ? error : "unknown error"));
    }
    void* address = ::dlsym(handle, symbol);
    if (!address)
        return fail(std::string(library) + " has no " + symbol);
    return address;
}

} // namespace sys
