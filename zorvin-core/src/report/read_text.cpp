#include "report/read_text.hpp"

#include "whole_file.hpp"
#include "zorvin/os_error.hpp"
#include "zorvin/text.hpp"

namespace zorvin::report::detail {

std::expected<std::string, ReportError> read_text_file(const std::filesystem::path& path) {
    auto bytes = zorvin::detail::read_whole_file(path);
    if (!bytes)
        return std::unexpected(ReportError::io(os_error::describe(bytes.error())));
    if (!text::is_valid_utf8(*bytes))
        return std::unexpected(ReportError::io("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

}  // namespace zorvin::report::detail
