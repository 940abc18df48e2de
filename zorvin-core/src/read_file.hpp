// Reads a whole small file (settings, templates) into memory, refusing one
// larger than the caller's limit before it is held.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace zorvin::detail {

// The file's bytes, or the errno of the failing open or read; EFBIG when it
// holds more than `max_bytes`.
std::expected<std::string, int> read_whole_file(
    const std::filesystem::path& path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace zorvin::detail
