// The web view family of the shell's operations: child web views for remote content, placed over
// a window's page, in a network session of their own and without any way to the shell.
#include "desktop/operations.h"

#include "core/text.h"
#include "plugins/arguments.h"
#include "shell/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace desktop {

using plugins::pixel_argument;
using plugins::size_argument;
using plugins::text_argument;

namespace {

bool valid_child_label(const std::string& label)
{
    if (label.empty() || label.size() > 128)
        return false;
    for (const char c : label)
        if (!(g_ascii_isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':'))
            return false;
    return true;
}

bool remote_address(std::string_view url)
{
    // The address field hands schemes on as typed.
    return url == "about:blank" || text::starts_with_ignoring_case(url, "https://")
        || text::starts_with_ignoring_case(url, "http://");
}

// Camera, microphone, location and every other request of a remote page are refused.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny(request);
    return TRUE;
}

// Remote pages stay remote: no local content, no local files, no new windows.
gboolean child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request
        = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || is_local_uri(address)
        || text::starts_with_ignoring_case(address, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

struct ChildGone {
    Views* views;
    std::string label;
};

WebKitWebContext* child_context(Views& views)
{
    if (views.child_context)
        return views.child_context;
    // A network session of its own: cookies and caches of remote pages never mix with ours.
    WebKitWebsiteDataManager* manager = nullptr;
    if (auto directory = shell::default_app_data_dir()) {
        const auto data = (*directory / "browser" / "data").string();
        const auto cache = (*directory / "browser" / "cache").string();
        manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    } else {
        manager = webkit_website_data_manager_new_ephemeral();
    }
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    views.child_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return views.child_context;
}

} // namespace

Result<Json> run_child_operation(Views& views, const Json& arguments, ChildOperation operation, std::string_view command)
{
    TRY(label, text_argument(arguments, "label"));
    ChildView* child = find_child(views, label);
    if (!child)
        return fail("webview '" + label + "' not found");
    if (!operation)
        return fail(std::string(command) + " is not available in this shell");
    return operation(*child, arguments);
}

namespace webview_ops {

Result<Json> list(Views& views, View&, const Json&)
{
    Json list = Json::array();
    for (const auto& [label, item] : views.local)
        list.push_back(Json { { "label", label } });
    for (const auto& [label, child] : views.children)
        list.push_back(Json { { "label", label } });
    return list;
}

Result<Json> create(Views& views, View& view, const Json& arguments)
{
    TRY(label, text_argument(arguments, "label"));
    TRY(url, text_argument(arguments, "url"));
    TRY(x, pixel_argument(arguments, "x"));
    TRY(y, pixel_argument(arguments, "y"));
    TRY(width, size_argument(arguments, "width"));
    TRY(height, size_argument(arguments, "height"));
    if (!valid_child_label(label))
        return fail("invalid web view label '" + label + "'");
    if (has_view(views, label))
        return fail("a webview with label `" + label + "` already exists");
    if (!remote_address(url))
        return fail("a child web view only loads http, https or about:blank addresses");
    auto child = std::make_unique<ChildView>();
    child->label = label;
    child->parent = view.label;
    child->x = x;
    child->y = y;
    child->width = width;
    child->height = height;
    // A content manager of its own without any handler: remote pages reach no command.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    apply_rendering(settings, views.rendering);
    child->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", child_context(views),
        "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(child->web_view, "permission-request", G_CALLBACK(deny_permission), nullptr);
    g_signal_connect(child->web_view, "decide-policy", G_CALLBACK(child_decide_policy), nullptr);
    g_signal_connect_data(child->web_view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* gone = static_cast<ChildGone*>(data);
        forget_child(*gone->views, gone->label);
    }),
        new ChildGone { &views, label }, [](gpointer data, GClosure*) { delete static_cast<ChildGone*>(data); },
        GConnectFlags {});
    gtk_overlay_add_overlay(GTK_OVERLAY(view.overlay), GTK_WIDGET(child->web_view));
    gtk_widget_show(GTK_WIDGET(child->web_view));
    webkit_web_view_load_uri(child->web_view, url.c_str());
    {
        std::lock_guard lock(views.labels_mutex);
        views.labels.insert(label);
    }
    views.children.emplace(label, std::move(child));
    return Json(nullptr);
}

namespace {

// The child's new place or size takes effect on the overlay's next layout.
Result<Json> relaid(ChildView& child)
{
    gtk_widget_queue_resize(gtk_widget_get_parent(GTK_WIDGET(child.web_view)));
    return Json(nullptr);
}

} // namespace

Result<Json> set_position(ChildView& child, const Json& arguments)
{
    TRY(x, pixel_argument(arguments, "x"));
    TRY(y, pixel_argument(arguments, "y"));
    child.x = x;
    child.y = y;
    return relaid(child);
}

Result<Json> set_size(ChildView& child, const Json& arguments)
{
    TRY(width, size_argument(arguments, "width"));
    TRY(height, size_argument(arguments, "height"));
    child.width = width;
    child.height = height;
    return relaid(child);
}

Result<Json> position(ChildView& child, const Json&)
{
    return window_position(child.x, child.y);
}

Result<Json> size(ChildView& child, const Json&)
{
    return window_size(child.width, child.height);
}

Result<Json> close(ChildView& child, const Json&)
{
    gtk_widget_destroy(GTK_WIDGET(child.web_view));
    return Json(nullptr);
}

} // namespace webview_ops

} // namespace desktop
