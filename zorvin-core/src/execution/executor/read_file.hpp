// Reading back the executor's own files (journal, receipts) whole, within a
// fixed budget: they are ours, but they may have been changed since, or
// replaced by a link, a pipe or a device, none of which is followed or read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zorvin::executor::detail {

// Records this system writes stay far below this; anything larger is refused
// before it is read into memory.
inline constexpr std::uint64_t kMaxRecordFileBytes = std::uint64_t{1} << 30;

struct RecordReadError {
    bool missing = false;  // nothing at the path
    std::string text;      // why, for the caller's message
};

// The file's bytes. Refused: a link at the path, a folder, a pipe, a device,
// a file over the budget.
std::expected<std::string, RecordReadError> read_record_file(const std::filesystem::path& path);

}  // namespace zorvin::executor::detail
