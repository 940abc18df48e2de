// Compiling the keywords that judge the instance value itself, with no
// subschema of their own: type, enum, const, the bounds, pattern, format,
// uniqueItems and required.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "compiled.hpp"
#include "zorvin/base/json_schema.hpp"

namespace zorvin::json_schema {

bool is_assertion(std::string_view keyword);

// The check of `keyword` with value `value` found at `location` in the
// schema; nullopt when it checks nothing (uniqueItems false, a format not
// asserted).
std::expected<std::optional<Check>, SchemaError> compile_assertion(std::string_view keyword,
                                                                   const json::Value& value,
                                                                   const std::string& location,
                                                                   const BuildOptions& options);

}  // namespace zorvin::json_schema
