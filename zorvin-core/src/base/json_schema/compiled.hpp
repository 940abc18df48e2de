// The compiled form of a schema: a graph of nodes, one per subschema, that
// refer to each other by index (so reference cycles need no ownership games),
// each holding its keywords as checks in the schema's own order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "regex.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/json_schema.hpp"

namespace zorvin::json_schema {

using NodeIndex = std::uint32_t;
using ResourceIndex = std::uint32_t;

enum class Format { DateTime, Uri, UriReference, Regex };

// A compiled pattern with its source text for messages.
struct Pattern {
    std::string source;
    regex::Regex regex;
};

// One bit per JSON type; "integer" is its own bit, "number" covers both.
enum TypeBit : std::uint8_t {
    kNull = 1,
    kBoolean = 2,
    kObject = 4,
    kArray = 8,
    kNumber = 16,
    kString = 32,
    kInteger = 64,
};

inline constexpr std::pair<TypeBit, std::string_view> kTypeNames[] = {
    {kNull, "null"},     {kBoolean, "boolean"}, {kObject, "object"},  {kArray, "array"},
    {kNumber, "number"}, {kString, "string"},   {kInteger, "integer"}};

namespace check {

struct Type {
    std::uint8_t allowed;  // TypeBit set
};
struct Enum {
    std::vector<json::Value> values;
};
struct Const {
    json::Value value;
};
enum class Bound { Minimum, Maximum, ExclusiveMinimum, ExclusiveMaximum };
struct NumberBound {
    Bound bound;
    json::Number limit;
};
enum class Count { MinLength, MaxLength, MinItems, MaxItems, MinProperties, MaxProperties };
struct CountBound {
    Count count;
    std::uint64_t limit;
};
struct PatternCheck {
    Pattern pattern;
};
struct FormatCheck {
    Format format;
};
struct UniqueItems {};
struct Required {
    std::vector<std::string> names;
};
struct Properties {
    std::vector<std::pair<std::string, NodeIndex>> by_name;
};
struct PatternProperties {
    std::vector<std::pair<Pattern, NodeIndex>> by_pattern;
};
// Applies to the members that neither `properties` nor `patternProperties`
// of the same schema object name (copied here at compile time).
struct AdditionalProperties {
    NodeIndex schema;
    std::vector<std::string> declared;
    std::vector<Pattern> patterns;
};
struct PropertyNames {
    NodeIndex schema;
};
struct Items {
    NodeIndex schema;
};
enum class Combine { AllOf, AnyOf, OneOf };
struct Combinator {
    Combine combine;
    std::vector<NodeIndex> schemas;
};
struct Not {
    NodeIndex schema;
};
struct Ref {
    NodeIndex target;
};
// `$dynamicRef`: `target` as resolved statically; when `anchor` is set, the
// outermost resource of the dynamic scope that has a dynamic anchor of that
// name takes its place.
struct DynamicRef {
    NodeIndex target;
    std::optional<std::string> anchor;
};

}  // namespace check

using Check =
    std::variant<check::Type, check::Enum, check::Const, check::NumberBound, check::CountBound,
                 check::PatternCheck, check::FormatCheck, check::UniqueItems, check::Required,
                 check::Properties, check::PatternProperties, check::AdditionalProperties,
                 check::PropertyNames, check::Items, check::Combinator, check::Not, check::Ref,
                 check::DynamicRef>;

struct Node {
    // A boolean schema: true accepts everything, false nothing.
    std::optional<bool> constant;
    ResourceIndex resource = 0;
    std::vector<Check> checks;
};

struct Resource {
    std::string uri;
    std::vector<std::pair<std::string, NodeIndex>> dynamic_anchors;

    std::optional<NodeIndex> dynamic_anchor(std::string_view name) const {
        for (const auto& [anchor, node] : dynamic_anchors)
            if (anchor == name)
                return node;
        return std::nullopt;
    }
};

struct Compiled {
    std::vector<Node> nodes;
    std::vector<Resource> resources;
    NodeIndex root = 0;
};

}  // namespace zorvin::json_schema
