/*
 * Recognises iCloud placeholders by file name alone, in any letter case: a name ending in
 * ".icloud", or one starting with a dot and holding "icloud" anywhere.
 */
#include "zorvin/scan/cloud_sparse.hpp"

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::cloud_sparse {

bool is_icloud_placeholder(const std::filesystem::path& path) {
    const std::optional<std::string> raw = paths::file_name(path);
    if (!raw || !text::is_valid_utf8(*raw))
        return false;
    const std::string name = text::to_lower(*raw);
    return name.ends_with(".icloud") ||
           (name.starts_with('.') && name.find("icloud") != std::string::npos);
}

}  // namespace zorvin::cloud_sparse
