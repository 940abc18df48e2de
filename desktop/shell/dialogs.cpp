#include "dialogs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace zorvin::desktop::shell {
namespace {

using Answer = std::function<void(DialogAnswer)>;

// The folder the last open chooser answered with; the next one starts there.
// Dialogs live on the main thread only.
std::string last_folder;

std::string folder_of(const std::string& path, bool is_folder) {
    if (is_folder)
        return path;
    gchar* parent = g_path_get_dirname(path.c_str());
    std::string folder = parent;
    g_free(parent);
    return folder;
}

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

struct Chooser {
    Answer answer;
    timespec opened{};
};

// A folder chooser makes a typed folder that does not exist, whatever its
// create-folders setting. A folder born while the chooser was open that is
// still empty is such a mistyped name.
bool made_while_open(const std::string& folder, const timespec& opened) {
    struct statx info {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &info) !=
            0 ||
        (info.stx_mask & STATX_BTIME) == 0 || !S_ISDIR(info.stx_mode))
        return false;
    const auto& born = info.stx_btime;
    return born.tv_sec > opened.tv_sec ||
           (born.tv_sec == opened.tv_sec && born.tv_nsec >= opened.tv_nsec);
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<Chooser*>(data);
    DialogAnswer answer = std::optional<std::string>{};
    if (response == GTK_RESPONSE_ACCEPT) {
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            std::string chosen = name;
            g_free(name);
            const bool is_folder =
                gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            // The empty folder the chooser just made is taken back (rmdir
            // removes only an empty one) and the choice refused.
            if (is_folder && made_while_open(chosen, state->opened) &&
                ::rmdir(chosen.c_str()) == 0) {
                answer = std::unexpected("folder does not exist: " + chosen);
            } else {
                last_folder = folder_of(chosen, is_folder);
                answer = std::optional<std::string>{std::move(chosen)};
            }
        }
    }
    state->answer(std::move(answer));
    delete state;
    g_object_unref(dialog);
}

void show_chooser(GtkWindow* parent, const DialogRequest& request, Answer answer) {
    GtkFileChooserAction action = request.kind == DialogKind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Modal, so the window takes no second press while a chooser is open.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // A real folder to start in, where a typed path works at once (not the empty
    // "Recent" view); and a mistyped folder name is never created.
    gtk_file_chooser_set_current_folder(
        chooser, last_folder.empty() ? g_get_home_dir() : last_folder.c_str());
    if (request.kind != DialogKind::save)
        gtk_file_chooser_set_create_folders(chooser, FALSE);
    if (request.kind == DialogKind::save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.default_path.empty()) {
            gtk_file_chooser_set_current_name(chooser, request.default_path.c_str());
        }
    }
    add_filters(chooser, request.filters);
    auto* state = new Chooser{std::move(answer)};
    ::clock_gettime(CLOCK_REALTIME, &state->opened);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message(GtkWindow* parent, const DialogRequest& request, Answer answer) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", request.message.c_str());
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
