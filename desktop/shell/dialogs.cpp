#include "dialogs.hpp"

#include <algorithm>
#include <cctype>

namespace zorvin::desktop::shell {
namespace {

using Answer = std::function<void(DialogAnswer)>;

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // File names on Linux are case-sensitive; accept both spellings of the extension.
            std::string lower = extension, upper = extension;
            std::ranges::transform(lower, lower.begin(),
                                   [](unsigned char c) { return std::tolower(c); });
            std::ranges::transform(upper, upper.begin(),
                                   [](unsigned char c) { return std::toupper(c); });
            gtk_file_filter_add_pattern(f, ("*." + lower).c_str());
            if (upper != lower)
                gtk_file_filter_add_pattern(f, ("*." + upper).c_str());
        }
        gtk_file_chooser_add_filter(chooser, f);
    }
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = name;
            g_free(name);
        }
    }
    (*answer)(chosen);
    delete answer;
    g_object_unref(dialog);
}

void show_chooser(GtkWindow* parent, const DialogRequest& request, Answer answer) {
    GtkFileChooserAction action = request.kind == DialogKind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (request.kind == DialogKind::save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.default_path.empty()) {
            gtk_file_chooser_set_current_name(chooser, request.default_path.c_str());
        }
    }
    add_filters(chooser, request.filters);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response),
                     new Answer(std::move(answer)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message(GtkWindow* parent, const DialogRequest& request, Answer answer) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                               GTK_BUTTONS_OK, "%s", request.message.c_str());
    if (!request.title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    answer(std::optional<std::string>{});
}

}  // namespace

void show_dialog(GtkWindow* parent, const DialogRequest& request, Answer answer) {
    if (request.kind == DialogKind::message) {
        show_message(parent, request, std::move(answer));
    } else {
        show_chooser(parent, request, std::move(answer));
    }
}

}  // namespace zorvin::desktop::shell
