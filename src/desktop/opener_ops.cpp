// The opener family of the shell's operations: addresses in the system's browser, files shown in
// the file manager.
#include "desktop/operations.h"

#include "plugins/arguments.h"
#include "plugins/permissions.h"
#include "plugins/process.h"

namespace desktop {

Result<Json> open_url(const Json& arguments)
{
    TRY(url, plugins::text_argument(arguments, "url"));
    // The URL patterns are part of the permission set.
    if (!plugins::opener_url_allowed(url))
        return fail("shell:opener.open_url not allowed for this URL: the permission set does not grant it");
    return null_or_error(plugins::open_url(url));
}

Result<Json> reveal_item(const Json& arguments)
{
    TRY(path, plugins::text_argument(arguments, "path"));
    return null_or_error(plugins::reveal_item(path));
}

} // namespace desktop
