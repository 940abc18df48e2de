// Reading a whole (small) file the library is handed by path: a policy
// bundle, a report schema, a page template.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zorvin::detail {

// The file's bytes, or the errno of the failing open or read.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace zorvin::detail
