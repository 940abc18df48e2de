// JSON Schema validation (draft 2020-12) over the `json::Value` tree: the
// check that guards the report text against its built-in schema, and the
// check of that schema against the official 2020-12 meta-schema, whose
// documents are built into the library (no network, ever).
//
// A schema is compiled once into a `Validator`. Compiling refuses every
// keyword this validator does not implement, so a schema that changes can
// never pass unchecked: annotation-only keywords (title, description,
// default, examples, deprecated, readOnly, writeOnly, $comment, ...) are known
// and ignored, everything else either applies or fails the build. Applied:
// type (1.0 is an integer), enum, const, minimum, maximum, exclusiveMinimum,
// exclusiveMaximum (exact for integers), minLength/maxLength (code points),
// minItems/maxItems, minProperties/maxProperties, pattern, format,
// uniqueItems, required, properties, patternProperties,
// additionalProperties, propertyNames, items (the schema form; the list form
// is refused), allOf/anyOf/oneOf/not, $ref, $dynamicRef, $defs and
// definitions. Draft 2020-12 is applied whatever the schema's `$schema` says.
//
// `$id` is resolved against the enclosing base (RFC 3986); a schema without
// one has the internal base "urn:x-zorvin:schema". References (`$ref`,
// `$dynamicRef`) resolve within the schema and the embedded meta-schema
// documents only. A `$dynamicRef` whose static target declares the same
// `$dynamicAnchor` goes to the outermost resource of the dynamic scope with
// that anchor, as the meta-schema needs.
//
// Violations name the instance location as a JSON Pointer (RFC 6901, "" for
// the root) and carry a message. They come first in document order of the
// instance: a value before what it holds, object members in the order the
// instance holds them, array elements by index; several at one location in
// the schema's keyword order. The same instance gives the same violations in
// the same order on every run. `additionalProperties: false` and
// `propertyNames` point at the offending member itself. Inside anyOf, oneOf,
// not and propertyNames the branches are judged without collecting their
// own violations.
//
// The work is bounded: a reference that comes back to the same schema at the
// same instance value ends that branch with a violation, and so does a chain
// of more than 512 references; patterns (ECMA-262 syntax, code points; see
// src/base/json_schema/regex.hpp) run in time linear in the string, and a
// string whose search would exceed a fixed step budget is a violation rather
// than a long wait (instance depth is bounded by the JSON reader).
//
// A Validator is an immutable value (cheap to copy, it shares its compiled
// form); it may be used from any number of threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvin/base/json.hpp"

namespace zorvin::json_schema {

// Why a schema could not be compiled. `location` is a JSON Pointer into the
// schema document where the fault sits.
class SchemaError {
  public:
    enum class Kind {
        UnknownKeyword,       // a keyword this validator does not implement
        InvalidKeyword,       // a known keyword with a value it cannot take
        UnresolvedReference,  // a `$ref`/`$dynamicRef` that names nothing known
        UnknownFormat,        // a `format` this validator cannot assert
        DuplicateIdentifier,  // two schema resources with one `$id`
    };

    static SchemaError unknown_keyword(std::string keyword, std::string location);
    static SchemaError invalid_keyword(std::string keyword, std::string location, std::string why);
    static SchemaError unresolved_reference(std::string reference, std::string location);
    static SchemaError unknown_format(std::string format, std::string location);
    static SchemaError duplicate_identifier(std::string id, std::string location);

    Kind kind() const { return kind_; }
    // The keyword, the reference, the format or the identifier at fault.
    const std::string& subject() const { return subject_; }
    const std::string& location() const { return location_; }
    // The validator's own sentence, e.g. "unknown keyword `foo` at /properties/a".
    std::string message() const;

    friend bool operator==(const SchemaError&, const SchemaError&) = default;

  private:
    SchemaError(Kind kind, std::string subject, std::string location, std::string why = {})
        : kind_(kind),
          subject_(std::move(subject)),
          location_(std::move(location)),
          why_(std::move(why)) {}

    Kind kind_;
    std::string subject_;
    std::string location_;
    std::string why_;
};

struct Violation {
    // JSON Pointer into the instance ("" for the root, "/findings/0/headline").
    std::string instance_location;
    // The validator's own sentence, e.g. "missing required member `rank`".
    std::string message;

    friend bool operator==(const Violation&, const Violation&) = default;
};

struct BuildOptions {
    // Assert `format` ("date-time" as RFC 3339 through timefmt, "uri" and
    // "uri-reference" by RFC 3986 syntax, "regex" as a pattern the engine
    // takes); a format outside these fails the build. Off: `format` is an
    // annotation only.
    bool assert_formats = true;
};

struct Compiled;  // the compiled form, private to the library

class Validator {
  public:
    // Compiles `schema` (an object or a boolean) as a draft 2020-12 schema.
    // The value is only read during the call.
    static std::expected<Validator, SchemaError> build(const json::Value& schema,
                                                       BuildOptions options = {});

    // At most `limit` violations, the first in document order first; empty
    // when the instance is valid (or `limit` is 0). Every check runs, but
    // only the first `limit` are kept, so memory stays small.
    std::vector<Violation> violations(const json::Value& instance, std::size_t limit) const;

    // Whether the instance has no violation (stops at the first one).
    bool is_valid(const json::Value& instance) const;

  private:
    explicit Validator(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

    std::shared_ptr<const Compiled> compiled_;
};

// Checks a schema document against the embedded 2020-12 meta-schema (with
// its formats asserted); the first violation in document order of the schema,
// or nullopt when it is a valid 2020-12 schema.
std::optional<Violation> check_against_meta_schema(const json::Value& schema);

}  // namespace zorvin::json_schema
