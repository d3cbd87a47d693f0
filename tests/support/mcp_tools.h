// A tool handler over a temporary workbench: the events it emits are kept, and each approval
// request is answered by `answer` on the calling thread (approve by default).
#pragma once

#include "mcp/approval.h"
#include "mcp/answer.h"
#include "mcp/router.h"
#include "store/store.h"
#include "support/workbench.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct ToolScratch : WorkbenchScratch {
    struct Approval {
        std::string title;
        std::string detail;
        std::vector<std::string> notes = {};
    };

    std::mutex mutex; // guards events and approvals
    std::vector<std::pair<std::string, Json>> events;
    std::vector<Approval> approvals;
    // Runs while the call waits; true approves.
    std::function<bool(const Approval&)> answer = [](const Approval&) { return true; };
    // Runs as the body emits any other event, on the body's thread.
    std::function<void(std::string_view event)> on_event;

    mcp::BrambleyardMcp handler { bench, bench.approvals,
        [this](std::string_view event, const Json& payload) -> Result<void> {
            if (event == "mcp-approval-requested") {
                Approval asked { payload["title"], payload["detail"], payload.value("notes", std::vector<std::string> {}) };
                {
                    std::lock_guard lock(mutex);
                    approvals.push_back(asked);
                }
                mcp::resolve_approval(bench.approvals, payload["id"], answer(asked));
                return {};
            }
            if (on_event)
                on_event(event);
            std::lock_guard lock(mutex);
            events.emplace_back(event, payload);
            return {};
        },
        std::chrono::seconds(5) };

    // Stores `value` as the page does: its JSON text under the key.
    void put(std::string_view key, const Json& value)
    {
        ASSERT_TRUE(store::save_store(data, key, value.dump()));
    }
    std::optional<Json> get(std::string_view key)
    {
        auto text = store::load_store(data, key);
        if (!text || !*text)
            return std::nullopt;
        return Json::parse(**text);
    }
    std::vector<std::pair<std::string, Json>> taken_events()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    std::vector<Approval> taken_approvals()
    {
        std::lock_guard lock(mutex);
        return std::exchange(approvals, {});
    }
    // Spaces with the given ids (and folders, when given) and the first one active.
    void spaces(const std::vector<std::pair<std::string, std::string>>& list)
    {
        Json array = Json::array();
        for (const auto& [id, folder] : list) {
            Json space = { { "id", id }, { "name", id }, { "hue", 200 }, { "pinned", false } };
            if (!folder.empty())
                space["workdir"] = folder;
            array.push_back(space);
        }
        put("brambleyard-spaces", array);
        if (!list.empty())
            put("brambleyard-active-space", list.front().first);
    }
};

// Calls a tool as an agent does, with JSON arguments.
inline mcp::ToolAnswer call_tool(ToolScratch& scratch, std::string_view tool, const Json& arguments)
{
    return mcp::find_tool(tool)->call(scratch.handler, arguments);
}

// A successful answer's JSON.
inline Json answer_json(const mcp::ToolAnswer& answer)
{
    EXPECT_TRUE(answer.has_value());
    if (!answer)
        return nullptr;
    EXPECT_FALSE(answer->is_error) << answer->text;
    return answer->is_error ? Json(answer->text) : Json::parse(answer->text);
}

// A tool error's text.
inline std::string tool_error_text(const mcp::ToolAnswer& answer)
{
    EXPECT_TRUE(answer.has_value());
    if (!answer)
        return answer.error().message;
    EXPECT_TRUE(answer->is_error) << answer->text;
    return answer->text;
}
