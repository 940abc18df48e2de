// The draft 2020-12 meta-schema documents built into the library, found by
// their identifiers: the eight official documents (main, core, applicator,
// unevaluated, validation, meta-data, format-annotation, content) as
// resources/json-schema-2020-12*.json, their licence notice in
// json-schema-2020-12.LICENSE.txt. A document is read only when a reference
// names it; nothing is ever fetched.
#pragma once

#include <optional>
#include <string_view>

namespace zorvin::json_schema {

inline constexpr std::string_view kMetaSchemaUri = "https://json-schema.org/draft/2020-12/schema";

// The text of the embedded document whose `$id` is `uri` (without fragment).
std::optional<std::string_view> embedded_document(std::string_view uri);

}  // namespace zorvin::json_schema
