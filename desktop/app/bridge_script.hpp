// The small classic script the shell serves at /__qz/bridge.js, before the page
// script runs. It puts the page's one way to the shell, window.__QZ_SHELL__, on
// the window: `invoke` for calls, `convertFileSrc` for a local image's
// thumbnail address. A plain browser gets no such script and the page runs as
// a preview.
#pragma once

#include <string>
#include <string_view>

namespace zorvin::desktop {

inline constexpr std::string_view bridge_script_path = "/__qz/bridge.js";
inline constexpr std::string_view message_handler_name = "qz";

/// In the application window: calls travel through the web view's script message handler.
std::string webkit_bridge_script();

/// In the test host: calls are POSTed to `ipc_path` with the run's token in a header.
std::string http_bridge_script(std::string_view ipc_path, std::string_view token);

}  // namespace zorvin::desktop
