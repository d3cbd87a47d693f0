#include "sys/library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string outcome(const Result<void*>& found)
{
    return found ? std::string("found") : found.error();
}

// A feature whose library is opened on first use reports what is missing instead of failing
// to start.
TEST(Library, SymbolsOfLibrariesOpenedOnFirstUse)
{
    struct Case {
        const char* library;
        const char* symbol;
        std::string starts_with;
    };
    const Case cases[] = {
        { "libcurl.so.4", "curl_version", "found" },
        { "libbrambleyard-none.so.1", "anything", "cannot load libbrambleyard-none.so.1: " },
        { "libcurl.so.4", "curl_no_such_function", "libcurl.so.4 has no curl_no_such_function" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + c.symbol);
        const std::string found = outcome(sys::library_symbol(c.library, c.symbol));
        EXPECT_TRUE(found.starts_with(c.starts_with)) << found;
    }
    // The address is the function itself.
    auto version = sys::library_symbol("libcurl.so.4", "curl_version");
    ASSERT_TRUE(version) << version.error();
    EXPECT_TRUE(std::string(reinterpret_cast<const char* (*)()>(*version)()).starts_with("libcurl/"));
}

} // namespace
