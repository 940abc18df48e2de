#include <sys/stat.h>

#include <cstdlib>

#include "zorvin/base/process.hpp"

namespace zorvin::process {
namespace {

// Any execute bit on a regular file: the same test the program lookups of
// the callers document; whether this user may run it shows at exec time.
bool is_executable_file(const std::filesystem::path& candidate) {
    struct stat info {};
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & 0111) != 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view path_list) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path direct{name};
        return is_executable_file(direct) ? std::optional{direct} : std::nullopt;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = path_list.find(':', start);
        const std::string_view entry = path_list.substr(start, colon - start);
        // An empty entry is the current directory, as in every shell.
        std::filesystem::path candidate =
            entry.empty() ? std::filesystem::path{name} : std::filesystem::path{entry} / name;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        start = colon + 1;
    }
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const char* path_list = std::getenv("PATH");
    if (path_list == nullptr) {
        return std::nullopt;
    }
    return find_on_path(name, path_list);
}

}  // namespace zorvin::process
