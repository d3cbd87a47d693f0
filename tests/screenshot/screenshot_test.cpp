// The screenshot library on a temporary data folder, the guards on paths and data URLs, the
// overlay and selection tables, and the commands through the real dispatcher.
#include "screenshot/region.h"

#include "core/base64.h"
#include "screenshot/library.h"
#include "screenshot/state.h"
#include "shell/builder.h"
#include "shell/headless.h"
#include "startup/run.h"
#include "support/invoke.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace {

const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

std::string png_data_url(const std::string& bytes = PNG_BYTES)
{
    return "data:image/png;base64," + base64::encode(bytes);
}

// An app over a temporary data folder, with the real state objects and the command table.
struct Fixture {
    TempDir temp;
    shell::HeadlessApp app { temp.path / "data" };
    fs::path library = temp.path / "data" / "screenshots";
    std::mutex mutex; // guards events
    std::vector<std::pair<std::string, Json>> events;

    Fixture()
    {
        shell::Builder builder;
        startup::configure(builder);
        builder.install(app);
        app.add_event_sink([this](std::string_view event, const Json& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(event), payload);
        });
    }
    std::vector<std::string> event_names()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& [name, payload] : events)
            names.push_back(name);
        return names;
    }
    void write(const std::string& name, const std::string& bytes, std::int64_t mtime_seconds = 0)
    {
        temp.write(fs::path("data") / "screenshots" / name, bytes);
        if (mtime_seconds) {
            const timespec times[2] = { { mtime_seconds, 0 }, { mtime_seconds, 0 } };
            ::utimensat(AT_FDCWD, (library / name).c_str(), times, 0);
        }
    }
};

std::string read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

} // namespace

TEST(ScreenshotLibrary, ListsTheTwentyNewestPngsAndCountsAllOfThem)
{
    Fixture f;
    std::uint64_t total = 0;
    for (int i = 0; i < 25; ++i) {
        const std::string bytes(100 + i, 'x');
        total += bytes.size();
        // Written oldest last, so the folder's order is not the answer.
        f.write("shot_" + std::to_string(i) + ".png", bytes, 1'700'000'000 - i * 60);
    }
    f.write("notes.txt", "not a picture");
    f.write(".x.png", "hidden");
    f.write("A.PNG", "upper case");

    const auto list = invoke(f.app, "list_screenshots");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 20u);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const Json& entry = (*list)[i];
        EXPECT_EQ(entry["filename"], "shot_" + std::to_string(i) + ".png");
        EXPECT_EQ(entry["path"], (f.library / ("shot_" + std::to_string(i) + ".png")).string());
        EXPECT_EQ(entry["created_at"], (1'700'000'000ULL - i * 60) * 1000);
    }
    EXPECT_EQ(invoke(f.app, "get_screenshots_size"), Json(total));
}

TEST(ScreenshotLibrary, MissingFolderListsNothing)
{
    Fixture f;
    EXPECT_EQ(invoke(f.app, "list_screenshots"), Json::array());
    EXPECT_EQ(invoke(f.app, "get_screenshots_size"), Json(0));
}

TEST(ScreenshotLibrary, PathsOutsideTheLibraryAreRefusedAndNothingIsTouched)
{
    Fixture f;
    f.write("a.png", PNG_BYTES);
    f.temp.write("data/a.png", PNG_BYTES);
    f.temp.write("data/screenshots-old/a.png", PNG_BYTES);
    fs::create_directory(f.library / "folder.png");
    fs::create_symlink(f.temp.path / "data" / "a.png", f.library / "link.png");
    const std::string outside[] = {
        (f.temp.path / "data" / "screenshots-old" / "a.png").string(),
        (f.library / ".." / "a.png").string(),
        (f.library / "link.png").string(),
        (f.library / "folder.png").string(),
        f.library.string(),
    };
    for (const auto& path : outside) {
        SCOPED_TRACE(path);
        for (const auto& [command, arguments] : std::vector<std::pair<std::string, Json>> {
                 { "screenshot_data_url", { { "path", path } } },
                 { "delete_screenshot", { { "path", path } } },
                 { "save_annotated_screenshot", { { "path", path }, { "dataUrl", png_data_url("\x89PNG\r\n\x1a\nnew") } } },
             }) {
            SCOPED_TRACE(command);
            const auto answer = invoke(f.app, command, arguments);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), screenshot::OUTSIDE_LIBRARY);
        }
    }
    EXPECT_EQ(read(f.temp.path / "data" / "a.png"), PNG_BYTES);
    EXPECT_EQ(read(f.temp.path / "data" / "screenshots-old" / "a.png"), PNG_BYTES);
    EXPECT_TRUE(fs::is_symlink(f.library / "link.png"));
    EXPECT_TRUE(fs::is_directory(f.library / "folder.png"));
    // A missing file inside is the system's own error.
    const auto missing = invoke(f.app, "delete_screenshot", { { "path", (f.library / "gone.png").string() } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ScreenshotLibrary, DataUrlReadAnnotateAndDelete)
{
    Fixture f;
    f.write("a.png", PNG_BYTES);
    const std::string path = (f.library / "a.png").string();
    EXPECT_EQ(invoke(f.app, "screenshot_data_url", { { "path", path } }), Json(png_data_url()));

    struct Case {
        const char* name;
        std::string data_url;
        std::string error;
    };
    const Case refused[] = {
        { "another type", "data:image/jpeg;base64," + base64::encode(PNG_BYTES), "Invalid data URL" },
        { "empty", "data:image/png;base64,", "Invalid data URL" },
        { "bad Base64", "data:image/png;base64,iVBO!", "Invalid input length: 5 is not a multiple of 4." },
        { "not a PNG", png_data_url("GIF89a and more"), "Invalid data URL" },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const auto answer = invoke(f.app, "save_annotated_screenshot", { { "path", path }, { "dataUrl", c.data_url } });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(read(path), PNG_BYTES);
    }
    const std::string annotated = PNG_BYTES + " with arrows";
    EXPECT_EQ(invoke(f.app, "save_annotated_screenshot", { { "path", path }, { "dataUrl", png_data_url(annotated) } }), Json(nullptr));
    EXPECT_EQ(read(path), annotated);
    // No temporary file of the write stays behind in the library.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.library), fs::directory_iterator()), 1);

    EXPECT_EQ(invoke(f.app, "delete_screenshot", { { "path", path } }), Json(nullptr));
    EXPECT_FALSE(fs::exists(path));
}

TEST(ScreenshotLibrary, SaveFromDataUrlWritesANewFileAndAnnouncesIt)
{
    Fixture f;
    const auto saved = invoke(f.app, "save_screenshot_from_dataurl", { { "dataUrl", png_data_url() } });
    ASSERT_TRUE(saved) << saved.error();
    const fs::path path = saved->get<std::string>();
    EXPECT_EQ(path.parent_path(), f.library);
    EXPECT_TRUE(path.filename().string().starts_with("screenshot_"));
    EXPECT_EQ(read(path), PNG_BYTES);
    ASSERT_TRUE(eventually([&] { return !f.event_names().empty(); }));
    EXPECT_EQ(f.events.front(), std::make_pair(std::string("screenshot-saved"), *saved));
    EXPECT_FALSE(invoke(f.app, "save_screenshot_from_dataurl", { { "dataUrl", "data:image/png;base64," } }));
}

TEST(ScreenshotLibrary, TemporaryScreenshotCommands)
{
    Fixture f;
    for (const char* command : { "get_temp_screenshot_path", "get_temp_screenshot_data_url" }) {
        SCOPED_TRACE(command);
        const auto answer = invoke(f.app, command);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "No temp screenshot available");
    }
    f.temp.write("shot.webp", "RIFF");
    {
        auto& state = f.app.state<screenshot::ScreenshotState>();
        std::lock_guard lock(state.mutex);
        state.temporary = f.temp.path / "shot.webp";
    }
    EXPECT_EQ(invoke(f.app, "get_temp_screenshot_path"), Json((f.temp.path / "shot.webp").string()));
    EXPECT_EQ(invoke(f.app, "get_temp_screenshot_data_url"), Json("data:image/webp;base64,UklGRg=="));
    // Cancelling drops the file, closes the overlays and says so.
    EXPECT_EQ(invoke(f.app, "cancel_region_screenshot"), Json(nullptr));
    EXPECT_FALSE(fs::exists(f.temp.path / "shot.webp"));
    EXPECT_FALSE(invoke(f.app, "get_temp_screenshot_path"));
    ASSERT_TRUE(eventually([&] { return !f.event_names().empty(); }));
    EXPECT_EQ(f.event_names(), std::vector<std::string> { "screenshot-cancelled" });
}

TEST(ScreenshotLibrary, MediaTypeByExtension)
{
    struct Case {
        const char* path;
        const char* type;
    };
    for (const Case& c : { Case { "a.bmp", "image/bmp" }, Case { "a.webp", "image/webp" }, Case { "a.png", "image/png" },
             Case { "a.BMP", "image/png" }, Case { "a", "image/png" }, Case { "a.jpg", "image/png" } }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(screenshot::media_type_for(c.path), c.type);
    }
}

TEST(ScreenshotLibrary, OpenFolderStartsTheOpenerWithTheFolderAlone)
{
    Fixture f;
    f.temp.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.log\"\n");
    fs::permissions(f.temp.path / "bin" / "xdg-open", fs::perms::owner_all);
    ScopedEnv env { { "PATH", (f.temp.path / "bin").string() + ":/usr/bin:/bin" } };
    EXPECT_EQ(invoke(f.app, "open_screenshots_folder"), Json(nullptr));
    EXPECT_TRUE(fs::is_directory(f.library));
    const fs::path log = f.temp.path / "bin" / "xdg-open.log";
    ASSERT_TRUE(eventually([&] { return read(log).ends_with("\n"); }));
    EXPECT_EQ(read(log), f.library.string() + "\n");
}

TEST(RegionCapture, OverlayWindowsOnePerMonitor)
{
    const std::vector<shell::Monitor> monitors = {
        { "left", -1440, 0, 1440, 900, 1, false },
        { "main", 0, 0, 2880, 1800, 2, true },
        { "top", 0, -1080, 1920, 1080, 1, false },
    };
    const auto windows = screenshot::overlay_windows(monitors);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].label, "screenshot-overlay");
    EXPECT_EQ(windows[1].label, "screenshot-overlay-1");
    EXPECT_EQ(windows[2].label, "screenshot-overlay-2");
    EXPECT_EQ(windows[0].page, "/?overlay=screenshot&offsetX=0&offsetY=1080&monitorWidth=1440&monitorHeight=900");
    EXPECT_EQ(windows[1].page, "/?overlay=screenshot&offsetX=1440&offsetY=1080&monitorWidth=2880&monitorHeight=1800");
    EXPECT_EQ(windows[2].page, "/?overlay=screenshot&offsetX=1440&offsetY=0&monitorWidth=1920&monitorHeight=1080");
    for (const auto& window : windows)
        EXPECT_EQ(window.title, "Screenshot");
    // Logical placement: physical over the scale.
    EXPECT_EQ(std::make_tuple(windows[0].x, windows[0].y, windows[0].width, windows[0].height), std::make_tuple(-1440, 0, 1440, 900));
    EXPECT_EQ(std::make_tuple(windows[1].x, windows[1].y, windows[1].width, windows[1].height), std::make_tuple(0, 0, 1440, 900));

    const auto pair = screenshot::overlay_windows({ { "", -1440, 0, 1440, 900, 1, false }, { "", 0, 0, 1600, 1000, 1, true } });
    EXPECT_EQ(pair[0].page, "/?overlay=screenshot&offsetX=0&offsetY=0&monitorWidth=1440&monitorHeight=900");
    EXPECT_EQ(pair[1].page, "/?overlay=screenshot&offsetX=1440&offsetY=0&monitorWidth=1600&monitorHeight=1000");
    EXPECT_TRUE(screenshot::overlay_windows({}).empty());
}

TEST(RegionCapture, MonitorChoice)
{
    const std::vector<capture::Monitor> monitors = {
        { "retina", 0, 0, 2880, 1800, 2, false },
        { "primary", 2880, 0, 1920, 1080, 1, true },
        { "third", 4800, 0, 1280, 1024, 1, false },
    };
    struct Case {
        const char* name;
        double width, height;
        std::size_t chosen;
    };
    const Case cases[] = {
        { "scaled size", 2880, 1800, 0 },
        { "rounded", 1279.6, 1024.4, 2 },
        { "no match: primary", 800, 600, 1 },
        { "logical size is not the physical", 1440, 900, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(screenshot::choose_monitor(monitors, c.width, c.height), c.chosen);
    }
    EXPECT_EQ(screenshot::choose_monitor({ { "", 0, 0, 10, 10, 1, false }, { "", 0, 0, 20, 20, 1, false } }, 1, 1), 0u);
}

TEST(RegionCapture, SelectionIsClampedToTheMonitor)
{
    struct Case {
        const char* name;
        double x, y, width, height;
        unsigned W, H;
        screenshot::Rectangle expected;
    };
    const Case cases[] = {
        { "inside", 10, 20, 30, 40, 100, 100, { 10, 20, 30, 40 } },
        { "x -10", -10, 0, 50, 50, 100, 100, { 0, 0, 50, 50 } },
        { "past the edge", 80, 90, 50, 50, 100, 100, { 80, 90, 20, 10 } },
        { "width 0.3", 5, 5, 0.3, 0.2, 100, 100, { 5, 5, 1, 1 } },
        { "halves away from zero", 2.5, 3.5, 10.5, 0.5, 100, 100, { 3, 4, 11, 1 } },
        { "start past the edge", 150, 150, 10, 10, 100, 100, { 99, 99, 1, 1 } },
        { "no width", 5, 5, 10, 10, 0, 0, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screenshot::RegionSelection selection;
        selection.x = c.x;
        selection.y = c.y;
        selection.width = c.width;
        selection.height = c.height;
        const auto r = screenshot::clamp_selection(selection, c.W, c.H);
        EXPECT_EQ(std::make_tuple(r.x, r.y, r.width, r.height),
            std::make_tuple(c.expected.x, c.expected.y, c.expected.width, c.expected.height));
    }
}

TEST(RegionCapture, PrepareOpensOneOverlayPerMonitorAndClosingThemCancels)
{
    Fixture f;
    f.app.set_monitors({ { "a", 0, 0, 1600, 1000, 1, true }, { "b", 1600, 0, 800, 600, 1, false },
        { "c", 2400, 0, 800, 600, 1, false } });
    ASSERT_EQ(invoke(f.app, "prepare_region_screenshot"), Json(nullptr));
    EXPECT_TRUE(fs::is_directory(f.library));
    auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& window : f.app.overlay_windows())
            out.push_back(window.label);
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string> { "screenshot-overlay", "screenshot-overlay-1", "screenshot-overlay-2" }));
    // Again: the first set closes before the next opens, so there is one set.
    ASSERT_EQ(invoke(f.app, "prepare_region_screenshot"), Json(nullptr));
    EXPECT_EQ(labels().size(), 3u);

    // The window manager closes them one by one: the last one gone cancels the capture.
    f.app.close_window_elsewhere("screenshot-overlay-1");
    f.app.close_window_elsewhere("screenshot-overlay");
    ASSERT_TRUE(eventually([&] { return labels().size() == 1; }));
    EXPECT_TRUE(f.event_names().empty());
    f.app.close_window_elsewhere("screenshot-overlay-2");
    ASSERT_TRUE(eventually([&] { return !f.event_names().empty(); }));
    EXPECT_EQ(f.event_names(), std::vector<std::string> { "screenshot-cancelled" });

    ASSERT_EQ(invoke(f.app, "prepare_region_screenshot"), Json(nullptr));
    EXPECT_EQ(invoke(f.app, "cancel_region_screenshot"), Json(nullptr));
    ASSERT_TRUE(eventually([&] { return labels().empty(); }));
}

TEST(RegionCapture, NoMonitorCancelsAtOnceAndThePrimaryStandsInForAnEmptyList)
{
    Fixture f;
    ASSERT_EQ(invoke(f.app, "prepare_region_screenshot"), Json(nullptr));
    EXPECT_TRUE(f.app.overlay_windows().empty());
    ASSERT_TRUE(eventually([&] { return !f.event_names().empty(); }));
    EXPECT_EQ(f.event_names(), std::vector<std::string> { "screenshot-cancelled" });

    f.app.set_monitors({}, shell::Monitor { "only", 0, 0, 1024, 768, 1, true });
    ASSERT_EQ(invoke(f.app, "prepare_region_screenshot"), Json(nullptr));
    const auto windows = f.app.overlay_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].page, "/?overlay=screenshot&offsetX=0&offsetY=0&monitorWidth=1024&monitorHeight=768");
}

TEST(RegionCapture, AFailedCaptureSaysSo)
{
    Fixture f;
    ScopedEnv env { { "BRAMBLEYARD_CAPTURE_FAILURE", "forced for the test" } };
    const Json selection = { { "offsetX", 0 }, { "offsetY", 0 }, { "monitorWidth", 100 }, { "monitorHeight", 100 },
        { "canvasWidth", 100 }, { "canvasHeight", 100 }, { "x", 1 }, { "y", 1 }, { "width", 10 }, { "height", 10 } };
    const auto answer = invoke(f.app, "save_region_screenshot", { { "selection", selection } });
    ASSERT_FALSE(answer);
    ASSERT_TRUE(eventually([&] { return !f.event_names().empty(); }));
    ASSERT_EQ(f.event_names(), std::vector<std::string> { "screenshot-failed" });
    EXPECT_EQ(f.events[0].second, Json(answer.error()));
    // Without a display the monitor list itself fails; with one, the forced capture failure.
    if (std::getenv("DISPLAY")) {
        EXPECT_TRUE(answer.error().starts_with("Screen capture failed: forced for the test. On macOS")) << answer.error();
    }

    Json partial = selection;
    partial.erase("height");
    const auto bad = invoke(f.app, "save_region_screenshot", { { "selection", partial } });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `selection` for command `save_region_screenshot`: the selection needs the number height");
}

namespace {

// The screen as a still: red follows x, green follows y.
capture::Image still_image(unsigned width, unsigned height)
{
    capture::Image image { width, height, {} };
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            image.rgba += { static_cast<char>(x), static_cast<char>(y), 0x40, static_cast<char>(0xff) };
    return image;
}

std::pair<unsigned, unsigned> origin_of(const capture::Image& image)
{
    return { static_cast<unsigned char>(image.rgba[0]), static_cast<unsigned char>(image.rgba[1]) };
}

} // namespace

TEST(RegionCapture, AStillIsCutWhereTheMonitorLiesInItAtItsDensity)
{
    using Monitors = std::vector<capture::Monitor>;
    struct Case {
        const char* name;
        Monitors monitors;
        unsigned image_width, image_height;
        std::size_t monitor;
        screenshot::Rectangle rectangle;
        unsigned x, y, width, height;
    };
    const Case cases[] = {
        { "one monitor", { { "", 0, 0, 100, 50, 1, true } }, 100, 50, 0, { 10, 5, 20, 10 }, 10, 5, 20, 10 },
        { "scale 2: logical units to pixels", { { "", 0, 0, 200, 100, 2, true } }, 200, 100, 0, { 10, 5, 20, 10 }, 20, 10, 40, 20 },
        { "second monitor", { { "", 0, 0, 100, 50, 1, true }, { "", 100, 0, 60, 40, 1, false } }, 160, 50, 1, { 5, 5, 10, 10 }, 105, 5, 10, 10 },
        { "left of the origin", { { "", -100, 0, 100, 50, 1, false }, { "", 0, 0, 100, 50, 1, true } }, 200, 50, 1, { 0, 0, 10, 10 }, 100, 0, 10, 10 },
        // The desktop took the layout at twice the density of its monitors.
        { "denser still", { { "", 0, 0, 100, 50, 1, true } }, 200, 100, 0, { 10, 5, 20, 10 }, 20, 10, 40, 20 },
        { "cut at the still's edge", { { "", 0, 0, 100, 50, 1, true } }, 100, 50, 0, { 90, 40, 30, 30 }, 90, 40, 10, 10 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const screenshot::Still still { still_image(c.image_width, c.image_height), c.monitors };
        const auto cut = screenshot::crop_still(still, c.monitor, c.rectangle);
        ASSERT_TRUE(cut) << cut.error();
        EXPECT_EQ(std::make_pair(cut->width, cut->height), std::make_pair(c.width, c.height));
        ASSERT_EQ(cut->rgba.size(), std::size_t(c.width) * c.height * 4);
        EXPECT_EQ(origin_of(*cut), std::make_pair(c.x, c.y));
        const std::size_t last = cut->rgba.size() - 4;
        EXPECT_EQ(std::make_pair(unsigned(static_cast<unsigned char>(cut->rgba[last])), unsigned(static_cast<unsigned char>(cut->rgba[last + 1]))),
            std::make_pair(c.x + c.width - 1, c.y + c.height - 1));
    }
    EXPECT_FALSE(screenshot::crop_still({ {}, { { "", 0, 0, 100, 50, 1, true } } }, 0, { 0, 0, 1, 1 }));
    EXPECT_FALSE(screenshot::crop_still({ still_image(10, 10), {} }, 0, { 0, 0, 1, 1 }));
}

TEST(RegionCapture, WhereTheShellTakesTheScreenWholeTheSelectionIsCutFromThatStill)
{
    Fixture f;
    f.app.set_monitors({ { "a", 0, 0, 100, 50, 1, true }, { "b", 100, 0, 60, 40, 1, false } });
    const fs::path still = f.temp.path / "portal" / "screenshot.png";
    std::string taken = capture::encode_png(still_image(160, 50)).value();
    f.app.set_still_source([&]() -> Result<std::optional<fs::path>> {
        f.temp.write("portal/screenshot.png", taken);
        return std::optional<fs::path>(still);
    });

    ASSERT_EQ(invoke(f.app, "prepare_region_screenshot"), Json(nullptr));
    // Each overlay shows its monitor's part of the still, which waits as the temporary screenshot.
    const auto windows = f.app.overlay_windows();
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_TRUE(windows[0].backdrop && windows[1].backdrop);
    EXPECT_EQ(std::make_pair(windows[0].backdrop->width, windows[0].backdrop->height), std::make_pair(100u, 50u));
    EXPECT_EQ(std::make_pair(windows[1].backdrop->width, windows[1].backdrop->height), std::make_pair(60u, 40u));
    EXPECT_EQ(origin_of(*windows[1].backdrop), std::make_pair(100u, 0u));
    EXPECT_EQ(invoke(f.app, "get_temp_screenshot_path"), Json(still.string()));

    // A selection on the second monitor; the screen is not read again.
    ScopedEnv env { { "BRAMBLEYARD_CAPTURE_FAILURE", "the live screen was read" } };
    const Json selection = { { "offsetX", 100 }, { "offsetY", 0 }, { "monitorWidth", 60 }, { "monitorHeight", 40 },
        { "canvasWidth", 60 }, { "canvasHeight", 40 }, { "x", 5 }, { "y", 5 }, { "width", 10 }, { "height", 10 } };
    const auto saved = invoke(f.app, "save_region_screenshot", { { "selection", selection } });
    ASSERT_TRUE(saved) << saved.error();
    const auto png = capture::decode_png(read(saved->get<std::string>()));
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(std::make_pair(png->width, png->height), std::make_pair(10u, 10u));
    EXPECT_EQ(origin_of(*png), std::make_pair(105u, 5u));
    // Used once: the file goes with the capture.
    EXPECT_FALSE(fs::exists(still));
    EXPECT_FALSE(invoke(f.app, "get_temp_screenshot_path"));

    // Cancelled, or closed by the window manager: the still goes too.
    ASSERT_EQ(invoke(f.app, "prepare_region_screenshot"), Json(nullptr));
    EXPECT_TRUE(fs::exists(still));
    EXPECT_EQ(invoke(f.app, "cancel_region_screenshot"), Json(nullptr));
    EXPECT_FALSE(fs::exists(still));
    ASSERT_EQ(invoke(f.app, "prepare_region_screenshot"), Json(nullptr));
    f.app.close_window_elsewhere("screenshot-overlay");
    f.app.close_window_elsewhere("screenshot-overlay-1");
    ASSERT_TRUE(eventually([&] { return !fs::exists(still); }));

    // A still that cannot be had or read fails the capture before any overlay opens.
    struct Case {
        const char* name;
        std::function<Result<std::optional<fs::path>>()> take;
        const char* reason;
    };
    const Case cases[] = {
        { "refused", [] { return Result<std::optional<fs::path>>(fail("the desktop refused the screenshot")); },
            "Screen capture failed: the desktop refused the screenshot. On macOS" },
        { "not a PNG",
            [&]() -> Result<std::optional<fs::path>> {
                f.temp.write("portal/screenshot.png", "not a picture");
                return std::optional<fs::path>(still);
            },
            "Screen capture failed: not a PNG image" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.app.set_still_source(c.take);
        const auto answer = invoke(f.app, "prepare_region_screenshot");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.reason)) << answer.error();
        EXPECT_TRUE(f.app.overlay_windows().empty());
        EXPECT_FALSE(fs::exists(still));
    }
}
