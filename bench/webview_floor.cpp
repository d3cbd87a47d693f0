// The floor for the window and launch benchmarks: a bare GTK window with one web view that loads
// a static page, which shows a block of the launch benchmark's marker colour (255, 0, 255) and
// posts one message to a reply handler; the handler writes the file named by argv[1] and
// answers. Nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

const char* g_marker = nullptr;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    if (FILE* file = std::fopen(g_marker, "w")) {
        std::fputs("1", file);
        std::fclose(file);
    }
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: webview_floor <marker file>\n", stderr);
        return 2;
    }
    g_marker = argv[1];
    gtk_init(nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
        "<!doctype html><title>floor</title><div id=root>floor</div>"
        "<div style='width:160px;height:20px;background:#f0f'></div>"
        "<script>window.webkit.messageHandlers.floor.postMessage('ping')</script>",
        "https://floor.invalid/");
    gtk_widget_show_all(window);
    gtk_main();
}
