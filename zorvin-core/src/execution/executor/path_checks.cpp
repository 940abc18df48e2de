/*
 * Judges a path by its text alone, or by asking the system what it leads to.
 */
#include "execution/executor/path_checks.hpp"

#include <sys/stat.h>

namespace zorvin::executor::detail {

std::optional<std::string> unusable_path(const std::filesystem::path& path) {
    // System calls stop at a NUL and would act on a shorter path.
    if (path.native().find('\0') != std::string::npos) {
        return "holds a NUL byte";
    }
    if (!path.is_absolute()) {
        return "is not an absolute path";
    }
    return std::nullopt;
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat info {};
    // A link whose target is gone counts as absent, as does any other failure of stat.
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace zorvin::executor::detail
