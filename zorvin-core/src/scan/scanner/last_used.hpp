// The last-used probe: asks the Spotlight metadata tool "mdls" for a file's
// kMDItemLastUsedDate. The tool exists on macOS only; where it is missing,
// fails or prints nothing usable, the date stays absent and nothing is said.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/timefmt.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::scanner::detail {

// The date the tool's standard output names: empty or "(null)" after trimming
// is none; "2024-03-01 09:30:00 +0000" and RFC 3339 text are read, converted
// to UTC; anything else is none.
std::optional<timefmt::UtcInstant> parse_last_used(std::string_view output);

// Runs the tool for `path` and reads its answer. Thread-safe.
std::optional<timefmt::UtcInstant> probe_one(const std::filesystem::path& path,
                                             const ProbeEnv& env);

}  // namespace zorvin::scanner::detail
