// The headless shell: events go to registered sinks, GUI work runs on one thread of its own.
#include "shell/headless.h"

namespace shell {

HeadlessApp::HeadlessApp(std::filesystem::path data_dir, std::filesystem::path resource_dir)
    : m_data_dir(std::move(data_dir))
    , m_resource_dir(std::move(resource_dir))
{
    m_gui_thread = std::thread([this] { serve_gui(); });
}

HeadlessApp::~HeadlessApp()
{
    {
        std::lock_guard lock(m_gui_mutex);
        m_gui_stopping = true;
    }
    m_gui_ready.notify_all();
    m_gui_thread.join();
}

Result<std::filesystem::path> HeadlessApp::app_data_dir()
{
    if (!m_data_dir.empty())
        return m_data_dir;
    return default_app_data_dir();
}

std::filesystem::path HeadlessApp::resource_dir()
{
    return m_resource_dir;
}

Result<void> HeadlessApp::emit(std::string_view event, const Json& payload)
{
    std::vector<EventSink> sinks;
    {
        std::lock_guard lock(m_sinks_mutex);
        for (const auto& [id, sink] : m_sinks)
            sinks.push_back(sink);
    }
    for (const auto& sink : sinks)
        sink(event, payload);
    return {};
}

void HeadlessApp::post_to_gui(std::function<void()> work)
{
    {
        std::lock_guard lock(m_gui_mutex);
        m_gui_work.push_back(std::move(work));
    }
    m_gui_ready.notify_one();
}

void HeadlessApp::serve_gui()
{
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(m_gui_mutex);
            m_gui_ready.wait(lock, [this] { return m_gui_stopping || !m_gui_work.empty(); });
            if (m_gui_work.empty())
                return;
            next = std::move(m_gui_work.front());
            m_gui_work.pop_front();
        }
        next();
    }
}

std::vector<std::string> HeadlessApp::webview_labels()
{
    std::lock_guard lock(m_views_mutex);
    return { m_views.begin(), m_views.end() };
}

Result<void> HeadlessApp::eval_webview(const std::string& label, const std::string& script)
{
    std::lock_guard lock(m_views_mutex);
    if (!m_views.contains(label))
        return fail("webview '" + label + "' not found");
    m_requests.emplace_back("eval:" + label, script);
    return {};
}

Result<void> HeadlessApp::show_window(const std::string& label)
{
    std::lock_guard lock(m_views_mutex);
    if (!m_views.contains(label))
        return fail("window '" + label + "' not found");
    m_requests.emplace_back("show", label);
    return {};
}

Result<void> HeadlessApp::focus_window(const std::string& label)
{
    std::lock_guard lock(m_views_mutex);
    if (!m_views.contains(label))
        return fail("window '" + label + "' not found");
    m_requests.emplace_back("focus", label);
    return {};
}

Result<std::vector<Monitor>> HeadlessApp::monitors()
{
    std::lock_guard lock(m_views_mutex);
    return m_monitors;
}

Result<std::optional<Monitor>> HeadlessApp::primary_monitor()
{
    std::lock_guard lock(m_views_mutex);
    return m_primary;
}

std::vector<std::string> HeadlessApp::window_labels()
{
    return webview_labels();
}

Result<void> HeadlessApp::create_overlay_window(const OverlayWindow& window)
{
    std::lock_guard lock(m_views_mutex);
    if (m_views.contains(window.label))
        return fail("a window with label `" + window.label + "` already exists");
    m_views.insert(window.label);
    m_overlays.emplace(window.label, window);
    return {};
}

void HeadlessApp::close_window(const std::string& label)
{
    std::lock_guard lock(m_views_mutex);
    m_views.erase(label);
    m_overlays.erase(label);
}

void HeadlessApp::set_monitors(std::vector<Monitor> monitors, std::optional<Monitor> primary)
{
    std::lock_guard lock(m_views_mutex);
    m_monitors = std::move(monitors);
    m_primary = std::move(primary);
}

Result<std::optional<std::filesystem::path>> HeadlessApp::take_still()
{
    StillSource source;
    {
        std::lock_guard lock(m_views_mutex);
        source = m_still;
    }
    if (!source)
        return std::optional<std::filesystem::path>();
    return source();
}

void HeadlessApp::set_still_source(StillSource source)
{
    std::lock_guard lock(m_views_mutex);
    m_still = std::move(source);
}

std::vector<OverlayWindow> HeadlessApp::overlay_windows()
{
    std::lock_guard lock(m_views_mutex);
    std::vector<OverlayWindow> windows;
    for (const auto& [label, window] : m_overlays)
        windows.push_back(window);
    return windows;
}

void HeadlessApp::close_window_elsewhere(const std::string& label)
{
    post_to_gui([this, label] {
        std::function<void()> closed;
        {
            std::lock_guard lock(m_views_mutex);
            const auto it = m_overlays.find(label);
            if (it == m_overlays.end())
                return;
            closed = it->second.on_closed_elsewhere;
            m_overlays.erase(it);
            m_views.erase(label);
        }
        if (closed)
            closed();
    });
}

int HeadlessApp::add_event_sink(EventSink sink)
{
    std::lock_guard lock(m_sinks_mutex);
    const int id = m_next_sink++;
    m_sinks.emplace(id, std::move(sink));
    return id;
}

void HeadlessApp::remove_event_sink(int id)
{
    std::lock_guard lock(m_sinks_mutex);
    m_sinks.erase(id);
}

void HeadlessApp::add_webview(const std::string& label)
{
    std::lock_guard lock(m_views_mutex);
    m_views.insert(label);
}

std::vector<std::pair<std::string, std::string>> HeadlessApp::window_requests()
{
    std::lock_guard lock(m_views_mutex);
    return m_requests;
}

} // namespace shell
