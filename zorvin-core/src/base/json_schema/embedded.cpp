/*
 * Maps the identifiers of the draft 2020-12 documents to resource names and leaves the loading of
 * the text to `resources::find`. An identifier outside the table yields nullopt without a resource
 * lookup.
 */
#include "embedded.hpp"

#include <array>
#include <utility>

#include "zorvin/base/resources.hpp"

namespace zorvin::json_schema {

std::optional<std::string_view> embedded_document(std::string_view uri) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kDocuments{{
        {"https://json-schema.org/draft/2020-12/schema", "json-schema-2020-12.json"},
        {"https://json-schema.org/draft/2020-12/meta/core", "json-schema-2020-12-meta-core.json"},
        {"https://json-schema.org/draft/2020-12/meta/applicator",
         "json-schema-2020-12-meta-applicator.json"},
        {"https://json-schema.org/draft/2020-12/meta/unevaluated",
         "json-schema-2020-12-meta-unevaluated.json"},
        {"https://json-schema.org/draft/2020-12/meta/validation",
         "json-schema-2020-12-meta-validation.json"},
        {"https://json-schema.org/draft/2020-12/meta/meta-data",
         "json-schema-2020-12-meta-meta-data.json"},
        {"https://json-schema.org/draft/2020-12/meta/format-annotation",
         "json-schema-2020-12-meta-format-annotation.json"},
        {"https://json-schema.org/draft/2020-12/meta/content",
         "json-schema-2020-12-meta-content.json"},
    }};
    for (const auto& [id, file] : kDocuments)
        if (id == uri)
            return resources::find(file);
    // Says that the identifier is not built in, which the caller has to tell apart from a
    // document's text.
    return std::nullopt;
}

}  // namespace zorvin::json_schema
