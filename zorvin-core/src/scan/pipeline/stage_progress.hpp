// The words a named stage is reported with as it begins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvin::pipeline::detail {

// Lower case, as the scanner's messages are; `files` is the scan's file
// count (0 before the walk).
std::string stage_message(std::string_view stage, std::uint64_t files);

}  // namespace zorvin::pipeline::detail
