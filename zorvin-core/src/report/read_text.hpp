// The schema and template files the report functions are handed by path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "zorvin/report/report_error.hpp"

namespace zorvin::report::detail {

// The whole file as UTF-8 text; Io with the system's text otherwise.
std::expected<std::string, ReportError> read_text_file(const std::filesystem::path& path);

}  // namespace zorvin::report::detail
