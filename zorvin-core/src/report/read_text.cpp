#include "report/read_text.hpp"

#include "zorvin/base/fsops.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::report::detail {

namespace {

// A schema or page template is a few tens of KiB; anything this large is not one.
constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

}  // namespace

std::expected<std::string, ReportError> read_text_file(const std::filesystem::path& path) {
    auto bytes = fsops::read_regular(path, fsops::LinkRule::RefuseLast, kMaxTextBytes);
    if (!bytes)
        return std::unexpected(ReportError::io(bytes.error().os_text()));
    if (!text::is_valid_utf8(*bytes))
        return std::unexpected(ReportError::io("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

}  // namespace zorvin::report::detail
