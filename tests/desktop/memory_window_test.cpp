// The Memory tool and the BRYMemory settings section in the real window: a space with a small
// folder is indexed by the workspace's own timer, the tool shows its status and finds a symbol,
// and the settings section shows the stored settings.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"
#include "desktop/data_home.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>

namespace {

// Clicks the first element of `selector` whose text is `text`; false when there is none.
std::string click_text(const std::string& selector, const std::string& text)
{
    return "const hit = [...document.querySelectorAll(" + Json(selector).dump() + ")].find((e) => e.textContent.trim() === "
        + Json(text).dump() + "); if (!hit) return false; hit.click(); return true";
}

std::string text_of(const std::string& selector)
{
    return "return document.querySelector(" + Json(selector).dump() + ")?.textContent ?? null";
}

} // namespace

TEST(MemoryWindow, ToolAndSettingsSectionAnswerOnARealSpace)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        GTEST_SKIP() << "no X11 display";
    DataHome data;
    data.home.write("project/src/config.ts", "export function parseConfig(text: string) {\n  return JSON.parse(text);\n}\n");
    data.home.write("project/README.md", "# Project\n");
    const std::string folder = (data.home.path / "project").string();
    data.store("brambleyard-spaces",
        Json::array({ { { "id", "mem" }, { "name", "Memory" }, { "hue", 260 }, { "pinned", true }, { "workdir", folder } } }));
    data.store("brambleyard-active-space", "mem");
    data.store("brambleyard-layout-mem", { { "type", "terminal" }, { "id", "pane-mem" } });
    data.store("brambleyard-tools-sidebar-open", true);
    data.store("brambleyard-tools-sidebar-tool", "memory");

    auto* app = started_app();
    const TopWindow top(*app, "pane-mem");
    WebKitWebView* main_view = top.view;

    ASSERT_TRUE(pump([&] { return evaluate(main_view, text_of("[data-testid=memory-workspace] h2")) == "BRYMemory"; }))
        << "the Memory tool did not render";
    ASSERT_TRUE(pump([&] { return evaluate(main_view, click_text("[data-testid=memory-workspace] [role=tab]", "Status")) == true; }));
    // The workspace's timer starts the first pass; its event brings the counts.
    EXPECT_TRUE(pump([&] { return evaluate(main_view, text_of("[data-testid=tile-Files] span:last-child")) == "2"; },
        std::chrono::seconds(30)))
        << evaluate(main_view, text_of("[data-testid=memory-workspace]")).dump();
    EXPECT_EQ(evaluate(main_view, text_of("[data-testid=memory-status-text]")), "ready");
    EXPECT_EQ(evaluate(main_view, "return document.querySelector('[data-testid=memory-workspace] [role=alert]')?.textContent ?? null"),
        nullptr);

    // A search through the form finds the function with its line.
    ASSERT_TRUE(pump([&] { return evaluate(main_view, click_text("[data-testid=memory-workspace] [role=tab]", "Search")) == true; }));
    EXPECT_EQ(evaluate(main_view, R"(
        const input = document.querySelector('[aria-label="Search memory"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'parseConfig');
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.form.requestSubmit();
        return true)"),
        true);
    EXPECT_TRUE(pump([&] {
        return evaluate(main_view, "return [...document.querySelectorAll('[data-testid=memory-item]')]"
                                   ".some((item) => item.textContent.includes('src/config.ts:1'))")
            == true;
    })) << evaluate(main_view, text_of("[data-testid=memory-workspace]")).dump();
    // The screen follows the page a moment later; the picture is only for looking at.
    settle(std::chrono::milliseconds(500));
    (void)screen_rgb("1x1+0+0", std::filesystem::path(BRAMBLEYARD_EXECUTABLE).parent_path() / "memory-window.png");

    // The settings section shows what the back end stores.
    data.home.write("com.tq.brambleyard-desktop/brymemory-settings.json",
        R"({"enabled": true, "automaticIndexing": false, "sessionMemory": true, "maxFileSizeKb": 2048})");
    ASSERT_EQ(evaluate(main_view, "document.querySelector('[aria-label=Settings]').click(); return true"), true);
    ASSERT_TRUE(pump([&] { return evaluate(main_view, click_text("nav button", "BRYMemory")) == true; }));
    EXPECT_TRUE(pump([&] {
        return evaluate(main_view, "return document.querySelector('[role=switch][aria-label=\"Automatic indexing\"]')"
                                   "?.getAttribute('aria-checked') ?? null")
            == "false";
    }));
    EXPECT_EQ(evaluate(main_view, "return document.querySelector('[aria-label=\"Maximum file size\"]')?.value ?? null"), "2048");
    settle(std::chrono::milliseconds(500));
    (void)screen_rgb("1x1+0+0", std::filesystem::path(BRAMBLEYARD_EXECUTABLE).parent_path() / "memory-settings-window.png");
}
