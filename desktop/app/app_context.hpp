// The fixed configuration the shell starts with: product metadata, the one
// window, the page's content-security policy and the embedded assets. Every
// value is fixed at build time: CMake reads ui/app-context.json into
// app_context_values.hpp, and the front end's build writes the same policy
// into index.html's meta tag, so the header and the tag cannot differ.
// Nothing here is read at run time.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "assets.hpp"

namespace zorvin::desktop {

/// The configuration file the context is built from, named in the fatal start-up message.
inline constexpr std::string_view context_file_name = "app-context.json";

struct WindowConfig {
    std::string_view label;
    std::string_view url;  // the asset shown first, "index.html"
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // reverse-DNS; also names the application data directory
    std::string_view description;
    std::string_view package_name;
    std::string_view maker;    // the About panel's notice line
    std::string_view website;  // the Help pages' root address, no trailing "/"
    std::string_view csp;      // sent as a response header and carried by index.html's meta tag
    WindowConfig window;
    std::span<const EmbeddedAsset> assets;
    std::span<const unsigned char> icon_rgba;  // 32 × 32 window icon, decoded
};

inline constexpr int icon_size = 32;

/// The built-in 32 × 32 RGBA window icon (4,096 bytes).
std::span<const unsigned char> window_icon_rgba();

/// The context over the given asset table.
AppContext assemble_context(std::span<const EmbeddedAsset> assets);

/// The application data directory: $XDG_DATA_HOME/<identifier> when that is an
/// absolute path, else ~/.local/share/<identifier>. Not created here.
std::filesystem::path app_data_dir(std::string_view identifier);

}  // namespace zorvin::desktop
