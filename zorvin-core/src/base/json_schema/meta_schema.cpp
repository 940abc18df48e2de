#include "embedded.hpp"
#include "zorvin/base/json_schema.hpp"

namespace zorvin::json_schema {

std::optional<Violation> check_against_meta_schema(const json::Value& schema) {
    // The embedded meta-schema compiles with every keyword it uses
    // implemented; the library's own tests hold it to that.
    const json::Value reference(json::Object{{"$ref", json::Value(kMetaSchemaUri)}});
    auto validator = Validator::build(reference);
    if (!validator)
        return Violation{
            "", "the built-in meta-schema does not compile: " + validator.error().message()};
    auto found = validator->violations(schema, 1);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

}  // namespace zorvin::json_schema
