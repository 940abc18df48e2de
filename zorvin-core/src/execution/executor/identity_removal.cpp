#include "execution/executor/identity_removal.hpp"

#include "zorvin/base/text.hpp"
#include "zorvin/base/uuid.hpp"

namespace zorvin::executor::detail {

namespace fs = std::filesystem;

std::string identity_text(const struct stat& info) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

fs::path private_sibling(const fs::path& path, std::string_view tag) {
    // NAME_MAX is 255: the tag, the UUID and the dots take at most 60 of it.
    constexpr std::size_t kKeptName = 180;
    const std::string whole = path.filename().native();
    const std::string_view name = text::utf8_prefix(whole, kKeptName);
    return path.parent_path() /
           ("." + std::string(name) + "." + std::string(tag) + "-" + uuid::new_v4());
}

}  // namespace zorvin::executor::detail
