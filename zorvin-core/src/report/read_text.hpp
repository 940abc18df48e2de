// The schema and template files the report functions are handed by path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "zorvin/report/report_error.hpp"

namespace zorvin::report::detail {

// The whole file as UTF-8 text, at most 64 MiB (a schema or template is a
// few tens of KiB); Io with the system's text otherwise, or when the bytes
// are not UTF-8.
std::expected<std::string, ReportError> read_text_file(const std::filesystem::path& path);

}  // namespace zorvin::report::detail
