// The media type of a file by its extension, compared exactly ("JPG" is not
// "jpg"); "application/octet-stream" for none or any other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvin::scanner::detail {

std::string_view media_type_for(const std::optional<std::string>& extension);

}  // namespace zorvin::scanner::detail
