#include "plugins/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Permissions, WindowLabelOriginAndOperation)
{
    using plugins::Origin;
    struct Case {
        const char* label;
        Origin origin;
        const char* operation;
        bool allowed;
    };
    const Case cases[] = {
        { "main", Origin::Local, "shell:window.minimize", true },
        { "main", Origin::Local, "shell:webview.create", true },
        { "main", Origin::Local, "shell:updater.download_and_install", true },
        { "main", Origin::Local, "shell:drag.start_drag", true },
        { "main", Origin::Remote, "shell:drag.start_drag", false },
        { "browser-1", Origin::Local, "shell:drag.start_drag", false },
        { "main", Origin::Local, "shell:drag.start", false },
        { "screenshot-overlay", Origin::Local, "shell:window.close", true },
        { "screenshot-overlay3", Origin::Local, "shell:window.set_fullscreen", true },
        { "screenshot-overlay-left", Origin::Local, "shell:app.version", true },
        { "main", Origin::Remote, "shell:window.minimize", false },
        { "screenshot-overlay1", Origin::Remote, "shell:app.version", false },
        { "browser-1", Origin::Local, "shell:window.minimize", false },
        { "Main", Origin::Local, "shell:window.minimize", false },
        { "main2", Origin::Local, "shell:window.minimize", false },
        { "my-screenshot-overlay", Origin::Local, "shell:window.minimize", false },
        { "", Origin::Local, "shell:app.name", false },
        // Outside the set even for "main".
        { "main", Origin::Local, "shell:window.show", false },
        { "main", Origin::Local, "shell:window.hide", false },
        { "main", Origin::Local, "shell:window.set_position", false },
        { "main", Origin::Local, "shell:window.maximize", false },
        { "main", Origin::Local, "shell:webview.hide", false },
        { "main", Origin::Local, "shell:webview.set_zoom", false },
        { "main", Origin::Local, "shell:webview.clear_all_browsing_data", false },
        { "main", Origin::Local, "shell:dialog.message", false },
        { "main", Origin::Local, "shell:dialog.save", false },
        { "main", Origin::Local, "shell:global_shortcut.unregister_all", false },
        { "main", Origin::Local, "shell:global_shortcut.is_registered", false },
        { "main", Origin::Local, "shell:opener.open_path", false },
        { "main", Origin::Local, "shell:deep_link.register", false },
        { "main", Origin::Local, "shell:window.minimize ", false },
        { "main", Origin::Local, "window.minimize", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.origin == Origin::Local ? " local " : " remote ") + c.operation);
        const auto result = plugins::check_operation(c.label, c.origin, c.operation);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_NE(result.error().find("not allowed"), std::string::npos) << result.error();
        }
    }
}

TEST(Permissions, TableHasOneHundredEighteenDistinctShellOperations)
{
    const auto operations = plugins::allowed_operations();
    std::set<std::string_view> distinct(operations.begin(), operations.end());
    EXPECT_EQ(operations.size(), 118u);
    EXPECT_EQ(distinct.size(), operations.size());
    for (const auto operation : operations) {
        SCOPED_TRACE(std::string(operation));
        EXPECT_TRUE(plugins::is_shell_operation(operation));
        EXPECT_TRUE(plugins::check_operation("main", plugins::Origin::Local, operation).has_value());
    }
}

TEST(Permissions, OpenerUrlPatterns)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://example.test/a?b", true },
        { "http://127.0.0.1:8080/", true },
        { "HTTPS://EXAMPLE.TEST", true },
        { "mailto:someone@example.test", true },
        { "tel:+4912345", true },
        { "file:///etc/passwd", false },
        { "/etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://example.test", false },
        { " https://example.test", false },
        { "https:/example.test", false },
        { "", false },
    };
    for (const auto& [url, allowed] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(plugins::opener_url_allowed(url), allowed);
    }
}

} // namespace
