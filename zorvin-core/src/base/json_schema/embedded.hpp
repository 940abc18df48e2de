// The draft 2020-12 meta-schema documents built into the library, found by
// their identifiers.
#pragma once

#include <optional>
#include <string_view>

namespace zorvin::json_schema {

inline constexpr std::string_view kMetaSchemaUri = "https://json-schema.org/draft/2020-12/schema";

// The text of the embedded document whose `$id` is `uri` (without fragment).
std::optional<std::string_view> embedded_document(std::string_view uri);

}  // namespace zorvin::json_schema
