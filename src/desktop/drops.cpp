// Files dragged onto the main view and out of it. A drop of files becomes the broadcast
// "shell:drag-drop" instead of an HTML drop, so the page sees each dropped file once; drags of
// text and links stay the page's own HTML drops.
#include "desktop/desktop_app.h"
#include "desktop/operations.h"

#include "core/text.h"
#include "plugins/arguments.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace desktop {

namespace {

constexpr const char* URI_LIST = "text/uri-list";

bool offers_uri_list(GdkDragContext* context)
{
    const GdkAtom wanted = gdk_atom_intern_static_string(URI_LIST);
    for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next)
        if (GDK_POINTER_TO_ATOM(item->data) == wanted)
            return true;
    return false;
}

void remember_drag(View& view, GdkDragContext* context)
{
    if (view.drag == context)
        return;
    if (view.drag)
        g_object_unref(view.drag);
    view.drag = context ? GDK_DRAG_CONTEXT(g_object_ref(context)) : nullptr;
    view.drag_paths.clear();
    view.drop_pending = false;
}

struct DropPoint {
    double x = 0;
    double y = 0;
};

// The web view fetches the drag's data while it moves over it; we read the URI list as it passes.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* data, unsigned,
    unsigned time, gpointer user_data)
{
    auto* view = static_cast<View*>(user_data);
    if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(URI_LIST))
        return;
    remember_drag(*view, context);
    const int length = gtk_selection_data_get_length(data);
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    if (length > 0 && bytes)
        view->drag_paths = paths_from_uri_list(std::string_view(bytes, static_cast<std::size_t>(length)));
    if (!view->drop_pending)
        return;
    // Asked for by our own drop: the page must not see it as a drag entering.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const auto* point = static_cast<DropPoint*>(g_object_get_data(G_OBJECT(widget), "brambleyard-drop-point"));
    const bool dropped = !view->drag_paths.empty();
    if (dropped)
        report_file_drop(*view, view->drag_paths, point ? point->x : 0, point ? point->y : 0);
    gtk_drag_finish(context, dropped, FALSE, time);
    remember_drag(*view, nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, unsigned time, gpointer user_data)
{
    auto* view = static_cast<View*>(user_data);
    if (!offers_uri_list(context))
        return FALSE;
    if (view->drag == context) {
        // A list without files (links dragged from a browser) stays the page's HTML drop.
        if (view->drag_paths.empty())
            return FALSE;
        report_file_drop(*view, view->drag_paths, x, y);
        gtk_drag_finish(context, TRUE, FALSE, time);
        remember_drag(*view, nullptr);
        return TRUE;
    }
    // No data came during the motion: fetch the list now and answer when it arrives.
    remember_drag(*view, context);
    view->drop_pending = true;
    g_object_set_data_full(G_OBJECT(widget), "brambleyard-drop-point", new DropPoint { double(x), double(y) },
        [](gpointer data) { delete static_cast<DropPoint*>(data); });
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
    return TRUE;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, unsigned, unsigned, gpointer user_data)
{
    const auto* view = static_cast<View*>(user_data);
    gtk_selection_data_set(data, gdk_atom_intern_static_string(URI_LIST), 8,
        reinterpret_cast<const guchar*>(view->outgoing_uris.data()), static_cast<int>(view->outgoing_uris.size()));
}

} // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text)
{
    std::vector<std::string> paths;
    for (const std::string_view raw : text::split_lines(text)) {
        std::string line(raw);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line.erase(0, start);
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        // A file on another machine has no path here.
        const bool local = path && (!host || g_strcmp0(host, "localhost") == 0) && g_path_is_absolute(path);
        if (local)
            paths.emplace_back(path);
        g_free(host);
        g_free(path);
    }
    return paths;
}

void accept_file_drops(View& view)
{
    g_signal_connect(view.web_view, "drag-data-received", G_CALLBACK(on_drag_data_received), &view);
    g_signal_connect(view.web_view, "drag-drop", G_CALLBACK(on_drag_drop), &view);
    g_signal_connect(view.overlay, "drag-data-get", G_CALLBACK(on_drag_data_get), &view);
}

void report_file_drop(View& view, const std::vector<std::string>& paths, double x, double y)
{
    // Widget pixels are the page's CSS pixels times its zoom.
    const double zoom = webkit_web_view_get_zoom_level(view.web_view);
    const double scale = zoom > 0 ? zoom : 1;
    (void)view.app->emit("shell:drag-drop", Json { { "paths", paths }, { "position", { { "x", x / scale }, { "y", y / scale } } } });
}

Result<Json> start_file_drag(View& view, const Json& arguments)
{
    TRY(paths, plugins::texts_argument(arguments, "paths"));
    std::string uris;
    for (const auto& path : paths) {
        if (!g_path_is_absolute(path.c_str()))
            return fail("invalid value for paths: '" + path + "' is not an absolute path");
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::status(path, error)))
            return fail("cannot drag '" + path + "': " + text::os_error(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri)
            return fail("invalid value for paths: '" + path + "' has no file address");
        uris += uri;
        uris += "\r\n";
        g_free(uri);
    }
    if (view.last_button == 0)
        return fail("no button press to start dragging from");
    view.outgoing_uris = std::move(uris);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string(URI_LIST), 0, 0);
    GdkDragContext* context = gtk_drag_begin_with_coordinates(
        view.overlay, targets, GDK_ACTION_COPY, static_cast<int>(view.last_button), nullptr, -1, -1);
    gtk_target_list_unref(targets);
    if (!context)
        return fail("the drag could not start");
    return Json(nullptr);
}

} // namespace desktop
