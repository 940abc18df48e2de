// The native open, save and message dialogs asked for by the page.
#pragma once

#include <gtk/gtk.h>

#include "page_bridge.hpp"

namespace zorvin::desktop::shell {

/// Shows the dialog over `parent` without a nested loop and answers from its
/// response. Main thread only.
void show_dialog(GtkWindow* parent, const DialogRequest& request,
                 std::function<void(DialogAnswer)> answer);

}  // namespace zorvin::desktop::shell
