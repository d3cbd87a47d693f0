#include "ignore/names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Each door's whole column, and where the two differ: the listings compare names exactly, the
// index in ASCII case.
TEST(Ignore, EachDoorSkipsItsOwnNames)
{
    struct Case {
        std::string_view name;
        bool listing, index;
    };
    const Case cases[] = {
        { "node_modules", true, true },
        { ".git", true, true },
        { "dist", true, true },
        { "target", true, true },
        { ".next", true, true },
        { "build", false, true },
        { "vendor", false, true },
        { "coverage", false, true },
        { ".turbo", true, false },
        { ".venv", true, false },
        { "venv", true, false },
        { "out", true, false },
        { "__pycache__", true, false },
        { ".cache", true, false },
        { ".DS_Store", true, false },
        { "Thumbs.db", true, false },
        { "Node_Modules", false, true },
        { "DIST", false, true },
        { ".ds_store", false, false },
        { "OUT", false, false },
        { "node_module", false, false },
        { "dists", false, false },
        { ".github", false, false },
        { "", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ignore::is_skipped_in_listing(c.name), c.listing);
        EXPECT_EQ(ignore::is_skipped_in_index(c.name), c.index);
    }
}

} // namespace
