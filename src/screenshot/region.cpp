// Region capture. The GUI thread only creates and closes the overlay windows; capture, PNG
// encoding and file work run on the calling thread, which may wait for the GUI thread but
// never the other way round.
#include "screenshot/region.h"

#include "screenshot/library.h"
#include "sys/file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace screenshot {

namespace {

using namespace std::chrono_literals;

// Longer than any window job takes; only a stuck GUI thread reaches it.
constexpr auto GUI_WAIT = 10s;
// After the overlays are gone, for the windows below them to repaint.
constexpr auto REPAINT_PAUSE = 60ms;

constexpr std::string_view CAPTURE_FAILED = "Screen capture failed: {}. On macOS, grant this app Screen Recording "
                                            "permission in System Settings ▸ Privacy & Security ▸ Screen Recording, "
                                            "then restart the app.";

// Half away from zero; negatives, NaN and values past the range become 0 or the largest value.
unsigned rounded(double value)
{
    if (!(value > 0))
        return 0;
    const double r = std::round(value);
    return r >= static_cast<double>(std::numeric_limits<unsigned>::max()) ? std::numeric_limits<unsigned>::max()
                                                                         : static_cast<unsigned>(r);
}

bool is_overlay(std::string_view label)
{
    return label.starts_with(OVERLAY_LABEL);
}

bool any_overlay_open(screen::OverlayHost& windows)
{
    const auto labels = windows.window_labels();
    return std::any_of(labels.begin(), labels.end(), [](const std::string& label) { return is_overlay(label); });
}

// GUI thread.
void close_overlays_now(screen::OverlayHost& windows)
{
    for (const auto& label : windows.window_labels())
        if (is_overlay(label))
            windows.close_window(label);
}

// Runs `job` on the GUI thread and waits for its answer; a dropped job or a stuck thread is
// an error rather than a hang.
Result<void> run_on_gui(screen::OverlayHost& windows, std::function<Result<void>()> job)
{
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto future = answer->get_future();
    windows.post_to_gui([answer, job = std::move(job)] { answer->set_value(job()); });
    if (future.wait_for(GUI_WAIT) != std::future_status::ready)
        return fail("the window thread did not answer in time");
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail("the window job ended without a result");
    }
}

std::string capture_failed(const std::string& reason)
{
    std::string message(CAPTURE_FAILED);
    message.replace(message.find("{}"), 2, reason);
    return message;
}

// Where the shell takes the screen whole, it is taken now, kept as the temporary screenshot and
// shown under the overlays; the previous one, if any, goes.
Result<void> take_still(const RegionCapture& region, const std::vector<screen::Monitor>& monitors,
    std::vector<screen::OverlayWindow>& windows)
{
    drop_temporary(region.state);
    auto file = region.windows.take_still();
    if (!file)
        return fail(capture_failed(file.error()));
    if (!*file)
        return {};
    {
        std::lock_guard lock(region.state.mutex);
        region.state.temporary = **file;
    }
    auto image = sys::read_file(**file);
    auto decoded = image ? capture::decode_png(*image) : Result<capture::Image>(fail(image.error()));
    if (!decoded) {
        drop_temporary(region.state);
        return fail(capture_failed(decoded.error()));
    }
    auto still = std::make_shared<const Still>(Still { std::move(*decoded), monitors });
    for (std::size_t n = 0; n < windows.size(); ++n) {
        auto part = crop_still(*still, n, { 0, 0, capture::logical_width(monitors[n]), capture::logical_height(monitors[n]) });
        if (part)
            windows[n].backdrop = std::make_shared<const capture::Image>(std::move(*part));
    }
    std::lock_guard lock(region.state.mutex);
    region.state.still = std::move(still);
    return {};
}

} // namespace

Result<RegionSelection> selection_from_json(const Json& value)
{
    if (!value.is_object())
        return fail("the selection must be an object");
    RegionSelection selection;
    const std::pair<const char*, double*> fields[] = {
        { "offsetX", &selection.offsetX },
        { "offsetY", &selection.offsetY },
        { "monitorWidth", &selection.monitorWidth },
        { "monitorHeight", &selection.monitorHeight },
        { "canvasWidth", &selection.canvasWidth },
        { "canvasHeight", &selection.canvasHeight },
        { "x", &selection.x },
        { "y", &selection.y },
        { "width", &selection.width },
        { "height", &selection.height },
    };
    for (const auto& [key, field] : fields) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_number())
            return fail(std::string("the selection needs the number ") + key);
        *field = it->get<double>();
    }
    return selection;
}

std::vector<screen::OverlayWindow> overlay_windows(const std::vector<screen::Monitor>& monitors)
{
    int min_x = 0, min_y = 0;
    if (!monitors.empty()) {
        min_x = std::min_element(monitors.begin(), monitors.end(), [](auto& a, auto& b) { return a.x < b.x; })->x;
        min_y = std::min_element(monitors.begin(), monitors.end(), [](auto& a, auto& b) { return a.y < b.y; })->y;
    }
    std::vector<screen::OverlayWindow> windows;
    for (std::size_t n = 0; n < monitors.size(); ++n) {
        const screen::Monitor& monitor = monitors[n];
        const double scale = monitor.scale > 0 ? monitor.scale : 1;
        screen::OverlayWindow window;
        window.label = std::string(OVERLAY_LABEL) + (n == 0 ? "" : "-" + std::to_string(n));
        window.page = "/?overlay=screenshot&offsetX=" + std::to_string(static_cast<long long>(monitor.x) - min_x)
            + "&offsetY=" + std::to_string(static_cast<long long>(monitor.y) - min_y)
            + "&monitorWidth=" + std::to_string(monitor.width) + "&monitorHeight=" + std::to_string(monitor.height);
        window.title = "Screenshot";
        window.x = static_cast<int>(std::lround(monitor.x / scale));
        window.y = static_cast<int>(std::lround(monitor.y / scale));
        window.width = static_cast<int>(std::lround(monitor.width / scale));
        window.height = static_cast<int>(std::lround(monitor.height / scale));
        windows.push_back(std::move(window));
    }
    return windows;
}

std::size_t choose_monitor(const std::vector<capture::Monitor>& monitors, double monitor_width, double monitor_height)
{
    const long long want_width = std::llround(monitor_width), want_height = std::llround(monitor_height);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const double scale = std::max(1.0, monitors[i].scale);
        if (std::llround(scale * capture::logical_width(monitors[i])) == want_width
            && std::llround(scale * capture::logical_height(monitors[i])) == want_height)
            return i;
    }
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary)
            return i;
    return 0;
}

Rectangle clamp_selection(const RegionSelection& selection, unsigned width, unsigned height)
{
    Rectangle r;
    r.x = std::min(rounded(selection.x), width == 0 ? 0 : width - 1);
    r.y = std::min(rounded(selection.y), height == 0 ? 0 : height - 1);
    r.width = std::min(std::max(rounded(selection.width), 1u), width - std::min(r.x, width));
    r.height = std::min(std::max(rounded(selection.height), 1u), height - std::min(r.y, height));
    return r;
}

Result<capture::Image> crop_still(const Still& still, std::size_t monitor, const Rectangle& rectangle)
{
    const capture::Image& image = still.image;
    if (monitor >= still.monitors.size() || image.width == 0 || image.height == 0)
        return fail("the screen the desktop took is empty");
    // The image spans the monitors' logical layout at whatever density the desktop took it.
    const auto logical_x = [](const capture::Monitor& m) { return m.x / std::max(1.0, m.scale); };
    const auto logical_y = [](const capture::Monitor& m) { return m.y / std::max(1.0, m.scale); };
    double left = logical_x(still.monitors[0]), top = logical_y(still.monitors[0]), right = left, bottom = top;
    for (const auto& m : still.monitors) {
        left = std::min(left, logical_x(m));
        top = std::min(top, logical_y(m));
        right = std::max(right, logical_x(m) + capture::logical_width(m));
        bottom = std::max(bottom, logical_y(m) + capture::logical_height(m));
    }
    if (right <= left || bottom <= top)
        return fail("the screen the desktop took is empty");
    const double fx = image.width / (right - left), fy = image.height / (bottom - top);
    const capture::Monitor& m = still.monitors[monitor];
    const double x = logical_x(m) - left + rectangle.x, y = logical_y(m) - top + rectangle.y;
    const long x0 = std::clamp<long>(std::lround(x * fx), 0, image.width - 1);
    const long y0 = std::clamp<long>(std::lround(y * fy), 0, image.height - 1);
    const long x1 = std::clamp<long>(std::lround((x + rectangle.width) * fx), x0 + 1, image.width);
    const long y1 = std::clamp<long>(std::lround((y + rectangle.height) * fy), y0 + 1, image.height);
    capture::Image out;
    out.width = static_cast<unsigned>(x1 - x0);
    out.height = static_cast<unsigned>(y1 - y0);
    out.rgba.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
    for (long row = y0; row < y1; ++row)
        out.rgba.append(image.rgba, (static_cast<std::size_t>(row) * image.width + x0) * 4, static_cast<std::size_t>(out.width) * 4);
    return out;
}

void close_screenshot_overlays(screen::OverlayHost& windows)
{
    windows.post_to_gui([&windows] { close_overlays_now(windows); });
}

Result<void> prepare_region(const RegionCapture& region)
{
    screen::OverlayHost& host = region.windows;
    // Closed before the screen may be taken, so a still never shows an old veil.
    TRY_VOID(run_on_gui(host, [&host]() -> Result<void> {
        close_overlays_now(host);
        host.sync_display();
        return {};
    }));
    TRY(folder, library_folder(region.data_dir));
    TRY_VOID(sys::create_private_directories(folder));
    TRY(monitors, host.monitors());
    if (monitors.empty()) {
        TRY(primary, host.primary_monitor());
        if (primary)
            monitors.push_back(*primary);
    }
    auto windows = overlay_windows(monitors);
    if (windows.empty()) {
        // Nothing to select on: the page must not wait for a selection that cannot come.
        region.emit("screenshot-cancelled", Json(nullptr));
        return {};
    }
    TRY_VOID(take_still(region, monitors, windows));
    for (auto& window : windows)
        window.on_closed_elsewhere = [&host, &state = region.state, emit = region.emit] {
            if (any_overlay_open(host))
                return;
            drop_temporary(state);
            emit("screenshot-cancelled", Json(nullptr));
        };
    return run_on_gui(host, [&host, windows = std::move(windows)]() -> Result<void> {
        for (const auto& window : windows)
            TRY_VOID(host.create_overlay_window(window));
        return {};
    });
}

Result<std::filesystem::path> save_region(const RegionCapture& region, const RegionSelection& selection)
{
    screen::OverlayHost& host = region.windows;
    // The veil must be off the screen before the read: closed, and the server done with it.
    TRY_VOID(run_on_gui(host, [&host]() -> Result<void> {
        close_overlays_now(host);
        host.sync_display();
        return {};
    }));
    // A still is used once: the overlays it was taken for are closing. Without one the screen
    // is read once the windows below the overlays have repainted.
    const auto still = drop_temporary(region.state);
    std::vector<capture::Monitor> monitors;
    if (still) {
        monitors = still->monitors;
    } else {
        std::this_thread::sleep_for(REPAINT_PAUSE);
        TRY(listed, capture::list_monitors());
        monitors = std::move(listed);
    }
    if (monitors.empty())
        return fail(std::string(NO_MONITOR));
    const std::size_t chosen = choose_monitor(monitors, selection.monitorWidth, selection.monitorHeight);
    const capture::Monitor& monitor = monitors[chosen];
    const Rectangle r = clamp_selection(selection, capture::logical_width(monitor), capture::logical_height(monitor));
    auto image = still ? crop_still(*still, chosen, r) : capture::capture_rectangle(monitor, r.x, r.y, r.width, r.height);
    if (!image)
        return fail(capture_failed(image.error()));
    TRY(png, capture::encode_png(*image));
    TRY(folder, library_folder(region.data_dir));
    TRY(path, write_new(folder, png));
    region.emit("screenshot-saved", Json(path_text(path)));
    return path;
}

} // namespace screenshot
