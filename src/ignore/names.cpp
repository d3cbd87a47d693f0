// The table of names skipped by name, and its two readers.
#include "ignore/names.h"

#include "core/text.h"

namespace ignore {

namespace {

enum Door : unsigned { Listing = 1, Index = 2, Both = Listing | Index };

struct SkippedName {
    std::string_view name;
    Door doors;
};

// The index column is one of the memory's filter rules (memory/filter.h): a change there is a
// change of those rules.
constexpr SkippedName SKIPPED_NAMES[] = {
    { "node_modules", Both },
    { ".git", Both },
    { "dist", Both },
    { "target", Both },
    { ".next", Both },
    { "build", Index },
    { "vendor", Index },
    { "coverage", Index },
    { ".turbo", Listing },
    { ".venv", Listing },
    { "venv", Listing },
    { "out", Listing },
    { "__pycache__", Listing },
    { ".cache", Listing },
    { ".DS_Store", Listing },
    { "Thumbs.db", Listing },
};

} // namespace

bool is_skipped_in_listing(std::string_view name)
{
    for (const SkippedName& skipped : SKIPPED_NAMES)
        if ((skipped.doors & Listing) && name == skipped.name)
            return true;
    return false;
}

bool is_skipped_in_index(std::string_view component)
{
    for (const SkippedName& skipped : SKIPPED_NAMES)
        if ((skipped.doors & Index) && text::equals_ignoring_case(component, skipped.name))
            return true;
    return false;
}

} // namespace ignore
