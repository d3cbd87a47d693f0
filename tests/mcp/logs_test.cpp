#include "mcp/tools/logs.h"

#include <gtest/gtest.h>

namespace {

using mcp::tools::filter_log;
using mcp::tools::recent_errors;

TEST(LauncherLogs, FilterAndTail)
{
    std::string hundreds;
    for (int i = 0; i < 1000; ++i)
        hundreds += "line " + std::to_string(i) + "\r\n";
    const struct {
        const char* name;
        std::string log;
        std::optional<std::string> query;
        std::optional<std::uint64_t> tail;
        std::string text;
        std::size_t count;
    } CASES[] = {
        { "tail 0 keeps one", "a\nb\nc", std::nullopt, 0, "c", 1 },
        { "tail 1000 keeps 500", hundreds, std::nullopt, 1000, "", 500 },
        { "default 120", hundreds, std::nullopt, std::nullopt, "", 120 },
        { "capitalised query", "Server ERROR\nok\nerror: x\r\n", "ERROR", std::nullopt, "Server ERROR\nerror: x", 2 },
        { "non-ASCII case", "Ärger im Build\nkein ärger\nARGER", "ÄRGER", std::nullopt, "Ärger im Build\nkein ärger", 2 },
        { "CRLF and a last line", "a\r\nb\r\nc", std::nullopt, std::nullopt, "a\nb\nc", 3 },
        { "empty log", "", std::nullopt, std::nullopt, "", 0 },
        { "empty query keeps all", "a\n\nb\n", "", std::nullopt, "a\n\nb", 3 },
    };
    for (const auto& c : CASES) {
        const auto lines = filter_log(c.log, c.query, c.tail);
        EXPECT_EQ(lines.count, c.count) << c.name;
        if (!c.text.empty() || c.count == 0) {
            EXPECT_EQ(lines.text, c.text) << c.name;
        }
    }
    const auto last = filter_log(hundreds, std::nullopt, 1000);
    EXPECT_TRUE(last.text.starts_with("line 500\nline 501\n"));
    EXPECT_TRUE(last.text.ends_with("line 999"));
    EXPECT_EQ(filter_log("x", "QuErY", std::nullopt).query, "query");
    EXPECT_EQ(filter_log("x", "ÄRGER", std::nullopt).query, "ärger");
}

TEST(LauncherLogs, RecentErrorsAreTheLastTwentyOldestFirst)
{
    std::string log;
    for (int i = 0; i < 30; ++i)
        log += "Error " + std::to_string(i) + (i % 2 ? "\r\n" : "\n") + "fine\n";
    log += "FATAL end";
    const auto errors = recent_errors(log);
    ASSERT_EQ(errors.size(), 20u);
    EXPECT_EQ(errors.front(), "Error 11");
    EXPECT_EQ(errors[18], "Error 29");
    EXPECT_EQ(errors.back(), "FATAL end");
    EXPECT_TRUE(recent_errors("").empty());
    EXPECT_EQ(recent_errors("build failed\npanicked\nException x\n"), (std::vector<std::string> { "build failed", "panicked", "Exception x" }));
}

} // namespace
