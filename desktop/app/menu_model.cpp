/*
 * Maps a Help item's id to a page address and opens it through a callback.
 */
#include "menu_model.hpp"

namespace zorvin::desktop::menu {

// The suffixes begin with a slash, so a site_root ending in one would give two.
std::optional<std::string> help_page_url(std::string_view id, std::string_view site_root) {
    std::string root(site_root);
    if (id == help_website_id)
        return root;
    if (id == help_support_id)
        return root + "/support.html";
    if (id == help_guides_id)
        return root + "/guides/";
    return std::nullopt;
}

void handle_event(std::string_view id, std::string_view site_root,
                  const std::function<void(const std::string&)>& open_url) {
    if (auto url = help_page_url(id, site_root))
        open_url(*url);
}

}  // namespace zorvin::desktop::menu
