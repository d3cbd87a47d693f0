// The dialog family of the shell's operations: the file picker, modal over a view's window.
#include "desktop/operations.h"

#include <gtk/gtk.h>

namespace desktop {

void open_dialog(View& view, const Json& arguments, std::function<void(Result<Json>)> send)
{
    const Json options = arguments.is_object() && arguments.contains("options") ? arguments["options"] : Json::object();
    const bool directory = options.value("directory", false);
    const bool multiple = options.value("multiple", false);
    const std::string title = options.contains("title") && options["title"].is_string()
        ? options["title"].get<std::string>()
        : std::string(directory ? "Open Folder" : "Open File");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(view.window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    struct Pending {
        bool multiple;
        std::function<void(Result<Json>)> send;
    };
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        Json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            Json paths = Json::array();
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = files; item; item = item->next) {
                paths.push_back(static_cast<const char*>(item->data));
                g_free(item->data);
            }
            g_slist_free(files);
            if (pending->multiple)
                answer = paths;
            else if (!paths.empty())
                answer = paths[0];
        }
        pending->send(answer);
        g_object_unref(dialog);
    }),
        new Pending { multiple, std::move(send) }, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags {});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace desktop
