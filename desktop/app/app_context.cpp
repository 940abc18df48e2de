/*
 * Gathers the build-time constants, the window icon and the caller's asset table into one context,
 * and separately works out the application data folder from the environment. The folder lookup
 * takes the identifier as an argument, so it needs no assembled context, and it only computes a
 * path.
 */
#include "app_context.hpp"

#include <cstdlib>

#include "app_context_values.hpp"

namespace zorvin::desktop {

// The asset table is held as a span, not copied, so it must outlive the context.
AppContext assemble_context(std::span<const EmbeddedAsset> assets) {
    namespace v = context_values;
    return AppContext{
        .product_name = v::product_name,
        .version = v::version,
        .identifier = v::identifier,
        .description = v::description,
        .package_name = v::package_name,
        .maker = v::maker,
        .website = v::website,
        .csp = v::csp,
        .window = {.label = v::window_label,
                   .url = v::window_url,
                   .title = v::window_title,
                   .width = v::window_width,
                   .height = v::window_height,
                   .min_width = v::window_min_width,
                   .min_height = v::window_min_height},
        .assets = assets,
        .icon_rgba = window_icon_rgba(),
    };
}

std::filesystem::path app_data_dir(std::string_view identifier) {
    // An empty or relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the root, giving /.local/share/<identifier>, so the
    // result does not depend on the working directory.
    std::filesystem::path base = home != nullptr && home[0] != '\0' ? home : "/";
    return base / ".local" / "share" / identifier;
}

}  // namespace zorvin::desktop
