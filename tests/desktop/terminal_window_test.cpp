// A terminal pane in the real window, driven with real keys and a real pointer through XTest: the
// keys Linux terminals take, pastes of the clipboard and of the primary selection, a press in the
// first column, and where the keyboard goes after the window's and the pane's buttons and an
// answered approval.
#include "desktop/desktop_app.h"

#include "desktop/app_window.h"
#include "desktop/data_home.h"
#include "desktop/x_input.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* PANE = "pane-keys";

// Every piece of typed input the page's widgets hand to their shells, as {pane, data}; widgets
// that appear later (a split) are followed on the next call.
constexpr const char* FOLLOW_TYPING = R"(
    window.__typed ??= [];
    window.__brambleyardTerminals?.forEach((session, pane) => {
        if (session.__followed) return;
        session.__followed = true;
        session.term.onData((data) => window.__typed.push({ pane, data }));
    });
    return window.__typed)";

class TerminalWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            GTEST_SKIP() << "no X11 display";
        input.x = GDK_DISPLAY_XDISPLAY(display);
        m_data.store("brambleyard-spaces", Json::array({ { { "id", "keys" }, { "name", "Keys" }, { "hue", 140 }, { "pinned", false } } }));
        m_data.store("brambleyard-active-space", "keys");
        m_data.store("brambleyard-layout-keys", { { "type", "terminal" }, { "id", PANE } });
        app = started_app();
        m_top = std::make_unique<TopWindow>(*app, PANE);
        view = m_top->view;
        ASSERT_TRUE(pump([&] { return evaluate(view, session() + "return !!session?.term.element") == true; }, std::chrono::seconds(60)))
            << "the pane's widget did not open";
        typed();
    }

    // `session`: the widget's session of `pane`, in a script.
    static std::string session(const std::string& pane = PANE)
    {
        return "const session = window.__brambleyardTerminals?.get(" + Json(pane).dump() + ");";
    }
    Unordered typed() { return evaluate(view, FOLLOW_TYPING); }
    // The data typed since the last call, once `count` pieces are in.
    std::vector<Unordered> take_typed(std::size_t count)
    {
        Unordered all;
        pump([&] { return (all = typed()).size() >= m_seen + count; }, std::chrono::seconds(10));
        std::vector<Unordered> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end());
        m_seen = all.size();
        return fresh;
    }

    // The centre of the first element of `selector` (inside the pane `pane` when given).
    std::pair<int, int> centre_of(const std::string& selector, const std::string& pane = "")
    {
        const std::string scope = pane.empty() ? "document" : "document.querySelector('[data-pane-id=\"" + pane + "\"]')";
        const Unordered box = evaluate(view, "const e = " + scope + "?.querySelector(" + Json(selector).dump()
                + "); if (!e) return null; const r = e.getBoundingClientRect();"
                  " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]");
        EXPECT_TRUE(box.is_array()) << selector << ": " << box.dump();
        return box.is_array() ? std::pair { box[0].get<int>(), box[1].get<int>() } : std::pair { -1, -1 };
    }

    void click(std::pair<int, int> at, unsigned number = 1)
    {
        input.move_to(at.first, at.second);
        input.button(number, true);
        input.button(number, false);
    }

    desktop::DesktopApp* app = nullptr;
    WebKitWebView* view = nullptr;
    XInput input;

private:
    DataHome m_data;
    std::unique_ptr<TopWindow> m_top;
    std::size_t m_seen = 0;
};

TEST_F(TerminalWindow, LinuxKeysAndTheMiddleButtonPasteTheClipboardOrThePrimarySelection)
{
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "copied ✓", -1);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), "selected", -1);
    // The program asked for bracketed pastes, as a shell's line editor does.
    ASSERT_EQ(evaluate(view, session() + "session.term.write('\\x1b[?2004h'); return true"), true);
    const auto screen = centre_of(".xterm-screen");
    click(screen);
    take_typed(0);

    struct Case {
        const char* name;
        std::function<void()> act;
        const char* pasted;
    };
    const Case cases[] = {
        { "ctrl v", [&] { input.keys({ XK_Control_L, XK_v }); }, "copied ✓" },
        { "ctrl shift v", [&] { input.keys({ XK_Control_L, XK_Shift_L, XK_v }); }, "copied ✓" },
        { "shift insert", [&] { input.keys({ XK_Shift_L, XK_Insert }); }, "selected" },
        { "middle button", [&] { click(screen, 2); }, "selected" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        // The key typed after the paste arrives after it: a second paste (the web view's own)
        // would have come between the two.
        input.keys({ XK_z });
        const std::vector<Unordered> wanted {
            { { "pane", PANE }, { "data", std::string("\x1b[200~") + c.pasted + "\x1b[201~" } },
            { { "pane", PANE }, { "data", "z" } },
        };
        EXPECT_EQ(take_typed(2), wanted);
    }
}

TEST_F(TerminalWindow, APressInTheFirstColumnSelectsAndCtrlShiftCCopies)
{
    ASSERT_EQ(evaluate(view, session() + "session.term.write('\\x1b[2J\\x1b[Hfirst-column words\\r\\n'); return true"), true);
    const Unordered cell = evaluate(view, session() + R"(
        const r = session.term.element.querySelector('.xterm-screen').getBoundingClientRect();
        return [Math.floor(r.left), Math.floor(r.top + r.height / session.term.rows / 2), r.width / session.term.cols])");
    ASSERT_TRUE(cell.is_array()) << cell.dump();
    const int left = cell[0].get<int>(), row = cell[1].get<int>();
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
    // The first column starts where the window's resize band ends.
    EXPECT_LE(left, 4);
    input.move_to(left, row);
    input.button(1, true);
    for (int step = 1; step <= 6; ++step)
        input.move_to(left + static_cast<int>(cell[2].get<double>() * 12 * step / 6), row);
    input.button(1, false);
    EXPECT_TRUE(pump([&] { return evaluate(view, session() + "return session.term.getSelection()") == "first-column"; }, std::chrono::seconds(5)))
        << evaluate(view, session() + "return session.term.getSelection()").dump();
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(view)), width) << "the press resized the window";
    // Selected text is the primary selection, as in any Linux terminal.
    const auto text_of = [](GdkAtom selection) {
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(selection));
        std::string copy = text ? text : "";
        g_free(text);
        return copy;
    };
    EXPECT_TRUE(pump([&] { return text_of(GDK_SELECTION_PRIMARY) == "first-column"; }, std::chrono::seconds(5)));

    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
    input.keys({ XK_Control_L, XK_Shift_L, XK_c });
    EXPECT_TRUE(pump([&] { return text_of(GDK_SELECTION_CLIPBOARD) == "first-column"; }, std::chrono::seconds(5)))
        << text_of(GDK_SELECTION_CLIPBOARD);
    input.keys({ XK_z });
    EXPECT_EQ(take_typed(1), (std::vector<Unordered> { { { "pane", PANE }, { "data", "z" } } })) << "the copy sent nothing";
}

TEST_F(TerminalWindow, ShiftPageUpAndPageDownScrollThroughTheScrollback)
{
    ASSERT_EQ(evaluate(view, session() + "for (let i = 0; i < 300; i++) session.term.write(`line ${i}\\r\\n`);"
                                        " return await new Promise((done) => session.term.write('', () => done(true)))"),
        true);
    click(centre_of(".xterm-screen"));
    const auto top_line = [&] { return evaluate(view, session() + "return session.term.buffer.active.viewportY"); };
    const int bottom = top_line().get<int>();
    const int page = evaluate(view, session() + "return session.term.rows - 1").get<int>();
    input.keys({ XK_Shift_L, XK_Prior });
    input.keys({ XK_Shift_L, XK_Prior });
    EXPECT_TRUE(pump([&] { return top_line() == bottom - 2 * page; }, std::chrono::seconds(5))) << top_line().dump();
    input.keys({ XK_Shift_L, XK_Next });
    EXPECT_TRUE(pump([&] { return top_line() == bottom - page; }, std::chrono::seconds(5))) << top_line().dump();
    input.keys({ XK_z });
    EXPECT_EQ(take_typed(1), (std::vector<Unordered> { { { "pane", PANE }, { "data", "z" } } })) << "the scrolling sent nothing";
}

TEST_F(TerminalWindow, TheKeyboardGoesBackToTheActiveTerminalAfterTheWindowAndPaneButtonsAndAnApproval)
{
    click(centre_of(".xterm-screen"));
    take_typed(0);
    const auto press = [this](const char* selector, const char* pane = "") { return [=, this] { click(centre_of(selector, pane)); }; };
    // An agent's request, answered with the pointer once its buttons take answers; `from_nowhere`
    // first takes the keyboard from everything, as a press on the page's background does.
    int requests = 0;
    const auto answer = [&](const char* button, bool from_nowhere) {
        return [=, this, &requests] {
            if (from_nowhere)
                ASSERT_EQ(evaluate(view, "document.activeElement?.blur(); return document.activeElement === document.body"), true);
            ASSERT_TRUE(app->emit("mcp-approval-requested",
                { { "id", "approval-" + std::to_string(++requests) }, { "title", "Push Git changes" }, { "detail", "origin main" } }));
            const std::string find = "const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === "
                + Json(button).dump() + "); if (!b || b.disabled) return null; const r = b.getBoundingClientRect();"
                                        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]";
            Unordered at;
            ASSERT_TRUE(pump([&] { return (at = evaluate(view, find)).is_array(); }, std::chrono::seconds(10))) << "no armed " << button;
            click({ at[0].get<int>(), at[1].get<int>() });
            EXPECT_TRUE(pump([&] { return evaluate(view, "return !document.querySelector('[role=dialog]')") == true; }))
                << "the prompt stayed";
        };
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        { "the title bar's resize", press("[aria-label='Resize window']") },
        { "the title bar's resize again", press("[aria-label='Resize window']") },
        { "the pane's maximize", press("[aria-label='Maximize']", PANE) },
        { "the pane's restore", press("[aria-label='Restore']", PANE) },
        { "an approval answered from the terminal", answer("Approve once", false) },
        { "an approval answered with the keyboard nowhere", answer("Reject", true) },
        { "the pane's split", press("[aria-label='Split right']", PANE) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        // A split moves the pane's widget to a new place in the page: it has the focus again before the key.
        EXPECT_TRUE(pump([&] { return evaluate(view, session() + "return document.activeElement === session.term.textarea") == true; },
            std::chrono::seconds(5)));
        input.keys({ XK_z });
        EXPECT_EQ(take_typed(1), (std::vector<Unordered> { { { "pane", PANE }, { "data", "z" } } }));
    }
    EXPECT_EQ(evaluate(view, "return document.querySelectorAll('[data-pane-id]').length"), 2) << "the split made a pane";
}

} // namespace
