// Small shell scripts that stand in for external programs (speech-to-text
// tools and the like) in tests: written executable into a test folder, run
// for real as child processes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "temp_dir.hpp"

namespace zorvin::testing {

// Writes `body` after a "#!/bin/sh" line as an executable file `dir/name`
// (dir created if missing) and returns its path.
inline std::filesystem::path write_stand_in(const std::filesystem::path& dir, std::string_view name,
                                            std::string_view body) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / name;
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
    return path;
}

}  // namespace zorvin::testing
