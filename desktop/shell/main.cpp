// The desktop application's entry: registers the page's services and the
// command dispatcher, assembles the application context on its own start-up
// thread, opens the window, installs the menu bar and runs the event loop.
// Command-line arguments and the environment do not change what it does.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>

#include "app_context.hpp"
#include "app_window.hpp"
#include "commands/held_store.hpp"
#include "commands/run_board.hpp"
#include "commands/scan_registry.hpp"
#include "dialogs.hpp"
#include "dispatcher.hpp"
#include "menu_bar.hpp"
#include "page_bridge.hpp"
#include "startup.hpp"
#include "thumbnails.hpp"
#include "worker_pool.hpp"

namespace zd = zorvin::desktop;

namespace {

#ifdef ZORVIN_DESKTOP_AUTOMATION
constexpr bool automation = true;
#else
constexpr bool automation = false;
#endif

}  // namespace

int main() {
    // Dialogs need the window, which exists only once the application is built.
    GtkWindow* dialog_parent = nullptr;
    auto dialogs = [&dialog_parent](const zd::DialogRequest& request,
                                    std::function<void(zd::DialogAnswer)> answer) {
        zd::shell::show_dialog(dialog_parent, request, std::move(answer));
    };
    auto shown = std::make_shared<zd::FindingPaths>();
    const zd::Dispatcher dispatcher(
        zd::command_table(
            std::make_shared<zd::commands::Registry>(), shown,
            automation ? zd::commands::run_pace_from_env() : std::chrono::milliseconds{}),
        zd::command_pool());
    const zd::Thumbnails thumbnails(*shown);

    auto context =
        zd::assemble_on_startup_thread([] { return zd::assemble_context(zd::embedded_assets()); });
    if (!context)
        zd::die(context.error().message());

    const zd::PageBridge bridge(dispatcher, zd::app_data_dir(context->identifier), dialogs);
    if (!gtk_init_check(nullptr, nullptr)) {
        const bool display_named = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        zd::die(zd::build_failure_message(
            display_named ? "the display could not be opened"
                          : "no display to open the window on (neither DISPLAY nor "
                            "WAYLAND_DISPLAY is set)"));
    }
    // The page is dark whatever the desktop's theme: the menu bar and the
    // dialogs take the theme's dark variant so the window is of one piece.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    auto window =
        zd::shell::AppWindow::create(*context, bridge, thumbnails, {.automation = automation});
    if (!window)
        zd::die(zd::build_failure_message(window.error()));
    dialog_parent = (*window)->window();

    // The setup hook: its one job is the menu bar, and its failure is fatal.
    if (auto menu = zd::shell::apply_menu(**window); !menu) {
        zd::die(zd::setup_failure_message(menu.error()));
    }
    gtk_main();
    // Command tasks still running are neither waited for nor cancelled; a
    // scan database kept open between commands is closed, so it is left one
    // file.
    zd::commands::give_up_every_held_store();
    std::fflush(nullptr);
    _exit(0);
}
