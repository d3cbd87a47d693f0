// Looking views up by label, and forgetting child views once their widget is gone.
#include "desktop/views.h"

#include "core/text.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace desktop {

bool is_local_uri(std::string_view uri)
{
    return text::starts_with_ignoring_case(uri, std::string(SCHEME) + "://");
}

ChildView* find_child(Views& views, const std::string& label)
{
    const auto it = views.children.find(label);
    return it == views.children.end() ? nullptr : it->second.get();
}

WebKitWebView* find_web_view(Views& views, const std::string& label)
{
    if (const auto it = views.local.find(label); it != views.local.end())
        return it->second->web_view;
    if (auto* child = find_child(views, label))
        return child->web_view;
    return nullptr;
}

bool has_view(const Views& views, const std::string& label)
{
    return views.local.contains(label) || views.children.contains(label);
}

bool child_rectangle(const Views& views, GtkWidget* widget, int& x, int& y, int& width, int& height)
{
    for (const auto& [label, child] : views.children) {
        if (GTK_WIDGET(child->web_view) != widget)
            continue;
        x = child->x;
        y = child->y;
        width = child->width;
        height = child->height;
        return true;
    }
    return false;
}

void forget_child(Views& views, const std::string& label)
{
    {
        std::lock_guard lock(views.labels_mutex);
        views.labels.erase(label);
    }
    views.children.erase(label);
}

} // namespace desktop
