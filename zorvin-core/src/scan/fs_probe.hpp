// Yes/no file-system probes for the analyses that never fail: an error of
// any kind is a "no". All follow symbolic links.
#pragma once

#include <filesystem>
#include <system_error>

namespace zorvin::fs_probe {

inline bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

inline bool is_dir(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

}  // namespace zorvin::fs_probe
