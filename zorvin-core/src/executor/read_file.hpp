// Reading back the executor's own files (journal, receipts) whole, within a
// fixed budget: they are ours, but they may have been changed since.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zorvin::executor::detail {

// Records this system writes stay far below this; anything larger is refused
// before it is read into memory.
inline constexpr std::uint64_t kMaxRecordFileBytes = std::uint64_t{1} << 30;

// The file's bytes, or the errno (ENOENT when missing, EFBIG over the budget,
// EISDIR for a folder).
std::expected<std::string, int> read_record_file(const std::filesystem::path& path);

}  // namespace zorvin::executor::detail
