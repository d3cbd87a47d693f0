// The headless shell: the application handle without windows, for tests and the test bridge.
#pragma once

#include "core/events.h"
#include "shell/app.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace shell {

class HeadlessApp final : public App {
public:
    using EventSink = ::EventSink;

    // An empty `data_dir` means the default application-data directory.
    explicit HeadlessApp(std::filesystem::path data_dir = {}, std::filesystem::path resource_dir = {});
    ~HeadlessApp() override;

    Result<std::filesystem::path> app_data_dir() override;
    std::filesystem::path resource_dir() override;
    Result<void> emit(std::string_view event, const Json& payload) override;
    void post_to_gui(std::function<void()> work) override;
    std::vector<std::string> webview_labels() override;
    Result<void> eval_webview(const std::string& label, const std::string& script) override;
    Result<void> show_window(const std::string& label) override;
    Result<void> focus_window(const std::string& label) override;
    Result<std::vector<Monitor>> monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    std::vector<std::string> window_labels() override;
    Result<void> create_overlay_window(const OverlayWindow& window) override;
    void close_window(const std::string& label) override;
    void sync_display() override {}
    Result<std::optional<std::filesystem::path>> take_still() override;

    // What monitors() and primary_monitor() answer; none at first.
    void set_monitors(std::vector<Monitor> monitors, std::optional<Monitor> primary = std::nullopt);
    // What take_still() answers, called each time; none at first (the screen is read live).
    using StillSource = std::function<Result<std::optional<std::filesystem::path>>()>;
    void set_still_source(StillSource source);
    // The overlay windows open now, in label order.
    std::vector<OverlayWindow> overlay_windows();
    // As if the window manager closed it: gone, and its owner told.
    void close_window_elsewhere(const std::string& label);

    int add_event_sink(EventSink sink);
    void remove_event_sink(int id);

    // Stand-ins for windows so window requests can be observed.
    void add_webview(const std::string& label);
    std::vector<std::pair<std::string, std::string>> window_requests();

private:
    void serve_gui();

    std::filesystem::path m_data_dir;
    std::filesystem::path m_resource_dir;

    std::mutex m_sinks_mutex; // guards m_sinks and m_next_sink
    std::map<int, EventSink> m_sinks;
    int m_next_sink = 0;

    std::mutex m_views_mutex; // guards m_views, m_requests, m_overlays, m_monitors, m_primary and m_still
    std::set<std::string> m_views;
    std::vector<std::pair<std::string, std::string>> m_requests;
    std::map<std::string, OverlayWindow> m_overlays;
    std::vector<Monitor> m_monitors;
    std::optional<Monitor> m_primary;
    StillSource m_still;

    std::mutex m_gui_mutex; // guards m_gui_work and m_gui_stopping
    std::condition_variable m_gui_ready;
    std::deque<std::function<void()>> m_gui_work;
    bool m_gui_stopping = false;
    std::thread m_gui_thread;
};

} // namespace shell
