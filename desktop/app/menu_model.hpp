// The menu's own behaviour: the three Help items, the only activations the
// program acts on. The menu bar itself is built by the shell (shell/menu_bar.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvin::desktop::menu {

inline constexpr std::string_view help_website_id = "help-website";
inline constexpr std::string_view help_support_id = "help-support";
inline constexpr std::string_view help_guides_id = "help-guides";

/// The page a Help id opens under the site's root address; nothing for any other id
/// (the match is exact and case-sensitive).
std::optional<std::string> help_page_url(std::string_view id, std::string_view site_root);

/// Opens the Help page of `id` through `open_url`; every other id is ignored.
void handle_event(std::string_view id, std::string_view site_root,
                  const std::function<void(const std::string&)>& open_url);

}  // namespace zorvin::desktop::menu
