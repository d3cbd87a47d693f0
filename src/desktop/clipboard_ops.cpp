// The clipboard family of the shell's operations: the text of the clipboard or of the primary
// selection, read through GTK, since the page's own clipboard read gives nothing in this web view
// and has no primary selection at all.
#include "desktop/operations.h"

#include "core/text.h"
#include "plugins/arguments.h"

#include <gtk/gtk.h>

#include <memory>

namespace desktop {

void read_clipboard_text(View& view, const Json& arguments, std::function<void(Result<Json>)> send)
{
    auto selection = plugins::text_argument(arguments, "selection");
    if (!selection) {
        send(fail(selection.error()));
        return;
    }
    GdkAtom atom = GDK_SELECTION_CLIPBOARD;
    if (*selection == "primary")
        atom = GDK_SELECTION_PRIMARY;
    else if (*selection != "clipboard") {
        send(fail("invalid value for selection: expected \"clipboard\" or \"primary\", got \"" + *selection + "\""));
        return;
    }
    using Send = std::function<void(Result<Json>)>;
    // The owner answers through the main loop (at once when it is this program); GTK calls back
    // exactly once, with no text when the selection is empty, holds no text or its owner failed.
    gtk_clipboard_request_text(
        gtk_widget_get_clipboard(GTK_WIDGET(view.web_view), atom),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            const std::unique_ptr<Send> reply(static_cast<Send*>(data));
            (*reply)(Json(text ? text::lossy_utf8(text) : std::string()));
        },
        new Send(std::move(send)));
}

} // namespace desktop
