// `read_zorvin_report`: a stored report read back for the page, checked
// against the report schema and contract first. Answered by the dispatcher
// on the calling thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "dispatcher.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::desktop::commands {

// The report document at `path` (at most 512 MiB of UTF-8) as a JSON value,
// or one message: "failed to read report JSON {path}: …", "report schema
// validation failed: …".
std::expected<json::Value, std::string> read_zorvin_report(const std::filesystem::path& path);

Command read_report_command();

}  // namespace zorvin::desktop::commands
