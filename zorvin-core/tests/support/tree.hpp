// Building small file trees inside a test's temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "temp_dir.hpp"

namespace zorvin::testing {

// Writes `bytes` to `path`, creating the folders above it first.
inline std::filesystem::path make_file(const std::filesystem::path& path,
                                       std::string_view bytes = {}) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
    return path;
}

// A file of `size` bytes that takes no disk space (a hole), for size tests.
inline std::filesystem::path make_sized_file(const std::filesystem::path& path,
                                             std::uintmax_t size) {
    make_file(path);
    std::filesystem::resize_file(path, size);
    return path;
}

inline std::filesystem::path make_dir(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace zorvin::testing
