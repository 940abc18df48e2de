/*
 * Builds the errors reported for a faulty schema and turns them into text. Each factory fixes the
 * kind and stores the offending word with its location; `message` later picks the wording by kind,
 * so nothing is formatted until someone asks.
 */
#include "zorvin/base/json_schema.hpp"

namespace zorvin::json_schema {
namespace {

// An empty location means the root, which would otherwise leave a dangling "at "; `/a/b` gives "at
// /a/b".
std::string where(const std::string& location) {
    return location.empty() ? "at the schema root" : "at " + location;
}

}  // namespace

SchemaError SchemaError::unknown_keyword(std::string keyword, std::string location) {
    return {Kind::UnknownKeyword, std::move(keyword), std::move(location)};
}

// The one kind that also carries a reason, which `message` appends after the location.
SchemaError SchemaError::invalid_keyword(std::string keyword, std::string location,
                                         std::string why) {
    return {Kind::InvalidKeyword, std::move(keyword), std::move(location), std::move(why)};
}

SchemaError SchemaError::unresolved_reference(std::string reference, std::string location) {
    return {Kind::UnresolvedReference, std::move(reference), std::move(location)};
}

SchemaError SchemaError::unknown_format(std::string format, std::string location) {
    return {Kind::UnknownFormat, std::move(format), std::move(location)};
}

SchemaError SchemaError::duplicate_identifier(std::string id, std::string location) {
    return {Kind::DuplicateIdentifier, std::move(id), std::move(location)};
}

std::string SchemaError::message() const {
    switch (kind_) {
        case Kind::UnknownKeyword:
            return "unknown keyword `" + subject_ + "` " + where(location_);
        case Kind::InvalidKeyword:
            return "invalid `" + subject_ + "` " + where(location_) + ": " + why_;
        case Kind::UnresolvedReference:
            return "unresolved reference `" + subject_ + "` " + where(location_);
        case Kind::UnknownFormat:
            return "format `" + subject_ + "` cannot be checked " + where(location_);
        case Kind::DuplicateIdentifier:
            return "schema identifier `" + subject_ + "` used twice, again " + where(location_);
    }
    // Reached just when `kind_` matches no case; a new kind needs its own case above.
    return {};
}

}  // namespace zorvin::json_schema
