/*
 * Turns a report error into one line of text: a prefix chosen by the kind, then the stored text,
 * except for the missing template token, whose fixed message leaves that text out.
 */
#include "zorvin/report/report_error.hpp"

namespace zorvin::report {

std::string ReportError::message() const {
    switch (kind_) {
        case Kind::Store:
            return "store error: " + text_;
        case Kind::Io:
            return "io error: " + text_;
        case Kind::Serialization:
            return "serialization error: " + text_;
        case Kind::TemplateDataTokenMissing:
            return "template data token missing";
        case Kind::Schema:
            return "schema error: " + text_;
        case Kind::Contract:
            return "contract validation error: " + text_;
    }
    return text_;
}

}  // namespace zorvin::report
