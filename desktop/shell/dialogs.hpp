// The native open, save and message dialogs asked for by the page. Choosers are
// modal and open in the folder last chosen, else home; an open chooser creates
// no folder and a save chooser confirms an overwrite. GTK makes a folder for a
// name typed into a folder chooser anyway: an empty folder born while the
// chooser was open is removed again and the answer is "folder does not exist:
// {path}". A message dialog is answered (null) as soon as it is shown.
#pragma once

#include <gtk/gtk.h>

#include "page_bridge.hpp"

namespace zorvin::desktop::shell {

/// Shows the dialog over `parent` without a nested loop and answers from its
/// response. Main thread only.
void show_dialog(GtkWindow* parent, const DialogRequest& request,
                 std::function<void(DialogAnswer)> answer);

}  // namespace zorvin::desktop::shell
