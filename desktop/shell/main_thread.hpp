// Hands work to the GTK main loop: WebKit objects (replies, JS values) may only
// be touched on the main thread, while command answers come from worker threads.
#pragma once

#include <functional>

namespace zorvin::desktop::shell {

/// Runs `work` on the main loop's thread, soon; callable from any thread.
void post_to_main(std::function<void()> work);

}  // namespace zorvin::desktop::shell
