// Just enough of RFC 3986 for schema identifiers: split a reference, resolve
// it against a base, and tell whether a text is a URI or a URI reference.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvin::json_schema {

struct UriParts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

UriParts split_uri(std::string_view text);
std::string join_uri(const UriParts& parts);

// `reference` resolved against the absolute `base` (RFC 3986 section 5.2).
std::string resolve_uri(std::string_view base, std::string_view reference);

// The text without its fragment, and the fragment alone (undecoded; empty when
// there is none).
std::string_view without_fragment(std::string_view uri);
std::string_view fragment_of(std::string_view uri);

// Percent-decoding of a fragment; nullopt for a broken escape.
std::optional<std::string> percent_decode(std::string_view text);

// Syntax checks of the formats "uri" (absolute, with a scheme) and
// "uri-reference" (also relative).
bool is_uri(std::string_view text);
bool is_uri_reference(std::string_view text);

}  // namespace zorvin::json_schema
