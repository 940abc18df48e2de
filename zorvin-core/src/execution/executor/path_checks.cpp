#include "execution/executor/path_checks.hpp"

namespace zorvin::executor::detail {

std::optional<std::string> unusable_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        return "holds a NUL byte";
    }
    if (!path.is_absolute()) {
        return "is not an absolute path";
    }
    return std::nullopt;
}

}  // namespace zorvin::executor::detail
