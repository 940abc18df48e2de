/*
 * Builds the window's menus from GTK widgets and ties each action to a small callback. The items
 * carry the AppWindow pointer as signal data, and the callbacks reach the web view, the GtkWindow
 * and the application context through it, so the window must outlive the bar. apply_menu fills the
 * menus, packs the bar into the window's layout and only then measures it to resize the window.
 * Help items also carry an id, which the menu model turns into an address to open.
 */
#include "menu_bar.hpp"

#include <string>

#include "menu_model.hpp"

namespace zorvin::desktop::shell {
namespace {

// Help pages open in the user's browser through xdg-open found on PATH; the
// child is not waited for and a failure to start it is ignored.
void open_url(const std::string& url) {
    gchar* program = g_find_program_in_path("xdg-open");
    if (program == nullptr)
        return;
    gchar* argv[] = {program, const_cast<gchar*>(url.c_str()), nullptr};
    // The address is a single argv entry and passes through no shell, so characters such as & or ?
    // need no quoting. With the default flags GLib reaps the child itself, so no child watch is
    // needed.
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    g_free(program);
}

using Action = void (*)(GtkMenuItem*, gpointer);

GtkWidget* add_item(GtkWidget* menu, const char* text, Action action, gpointer data) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_signal_connect(item, "activate", G_CALLBACK(action), data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void add_separator(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

GtkWidget* add_submenu(GtkWidget* bar, const char* title) {
    GtkWidget* top = gtk_menu_item_new_with_label(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
}

AppWindow* window_of(gpointer data) {
    return static_cast<AppWindow*>(data);
}

void show_about(GtkMenuItem*, gpointer data) {
    const AppContext& c = window_of(data)->context();
    // The arguments are read as name and value pairs up to a null name: the first nullptr is the
    // value of logo-icon-name, the second ends the list. The temporary strings live until the call
    // returns.
    gtk_show_about_dialog(window_of(data)->window(), "program-name",
                          std::string(c.product_name).c_str(), "version",
                          std::string(c.version).c_str(), "copyright", std::string(c.maker).c_str(),
                          "logo-icon-name", nullptr, nullptr);
}

void hide(GtkMenuItem*, gpointer data) {
    gtk_window_iconify(window_of(data)->window());
}
// Ends the loop started in main, which then closes the held scan databases and exits; the window
// gets no close request on this path.
void quit(GtkMenuItem*, gpointer) {
    gtk_main_quit();
}

// The command is a template argument because the signal data is already taken by the window, and
// each instantiation is a plain function that fits Action. A string literal cannot be a template
// argument of this type, hence the named arrays below.
template <const char* command>
void edit(GtkMenuItem*, gpointer data) {
    webkit_web_view_execute_editing_command(window_of(data)->view(), command);
}
constexpr char undo_command[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char redo_command[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char cut_command[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char copy_command[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char paste_command[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char select_all_command[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

void minimize(GtkMenuItem*, gpointer data) {
    gtk_window_iconify(window_of(data)->window());
}
void maximize(GtkMenuItem*, gpointer data) {
    GtkWindow* w = window_of(data)->window();
    if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
    } else {
        gtk_window_maximize(w);
    }
}
void close_window(GtkMenuItem*, gpointer data) {
    gtk_window_close(window_of(data)->window());
}

// Every activation of an own item goes to the menu's event handler with the item's id.
void help(GtkMenuItem* item, gpointer data) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zorvin-menu-id"));
    menu::handle_event(id != nullptr ? id : "", window_of(data)->context().website, open_url);
}

void add_help_item(GtkWidget* menu, const char* text, std::string_view id, AppWindow* window) {
    GtkWidget* item = add_item(menu, text, help, window);
    // The signal data already holds the window, so the id travels on the item itself. It is copied
    // because a string_view need not end in a zero byte; g_free runs when the item is destroyed.
    g_object_set_data_full(G_OBJECT(item), "zorvin-menu-id", g_strndup(id.data(), id.size()),
                           g_free);
}

}  // namespace

std::expected<void, std::string> apply_menu(AppWindow& window) {
    GtkWidget* bar = gtk_menu_bar_new();
    if (bar == nullptr)
        return std::unexpected("the menu bar could not be created");
    std::string product(window.context().product_name);

    GtkWidget* app = add_submenu(bar, product.c_str());
    add_item(app, ("About " + product).c_str(), show_about, &window);
    add_separator(app);
    add_item(app, ("Hide " + product).c_str(), hide, &window);
    add_separator(app);
    GtkWidget* quit_item = add_item(app, ("Quit " + product).c_str(), quit, &window);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window.window(), accel);
    // Ctrl+Q emits the same activate signal as a click, so both end in quit.
    gtk_widget_add_accelerator(quit_item, "activate", accel, GDK_KEY_q, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);

    // No accelerators on Edit: the web view handles its own editing keys.
    GtkWidget* edit_menu = add_submenu(bar, "Edit");
    add_item(edit_menu, "Undo", edit<undo_command>, &window);
    add_item(edit_menu, "Redo", edit<redo_command>, &window);
    add_separator(edit_menu);
    add_item(edit_menu, "Cut", edit<cut_command>, &window);
    add_item(edit_menu, "Copy", edit<copy_command>, &window);
    add_item(edit_menu, "Paste", edit<paste_command>, &window);
    add_item(edit_menu, "Select All", edit<select_all_command>, &window);

    GtkWidget* window_menu = add_submenu(bar, "Window");
    add_item(window_menu, "Minimize", minimize, &window);
    add_item(window_menu, "Maximize", maximize, &window);
    add_separator(window_menu);
    add_item(window_menu, "Close Window", close_window, &window);

    GtkWidget* help_menu = add_submenu(bar, "Help");
    add_help_item(help_menu, (product + " website").c_str(), menu::help_website_id, &window);
    add_help_item(help_menu, "Support", menu::help_support_id, &window);
    add_help_item(help_menu, "Guides", menu::help_guides_id, &window);

    gtk_box_pack_start(window.layout(), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);

    // The page keeps its configured inner size; the window grows by the bar's height.
    int bar_height = 0;
    // Measured after show_all, because hidden items add nothing to the bar's request. With a
    // configured height of 800 and a bar of 30, the window is resized to 830.
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    gtk_window_resize(window.window(), window.context().window.width,
                      window.context().window.height + bar_height);
    return {};
}

}  // namespace zorvin::desktop::shell
