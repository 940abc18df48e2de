// The error value of the report module: every way generating, validating or
// rendering a scan report can fail, each with the one text the user sees.
//
// Plain value; thread-safe to copy and read.
#pragma once

#include <string>

namespace zorvin::report {

class ReportError {
  public:
    // Store: a listing of the scan's store failed. Io: a schema or template
    // file could not be read. Serialization: a report could not be written
    // (an elapsed time past the year 9999 included), or a text given to the
    // page does not read as a report. Schema: the schema, or the report
    // checked against it, is at fault. Contract: a rule the schema cannot
    // state is broken.
    enum class Kind { Store, Io, Serialization, TemplateDataTokenMissing, Schema, Contract };

    static ReportError store(std::string text) { return {Kind::Store, std::move(text)}; }
    static ReportError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static ReportError serialization(std::string text) {
        return {Kind::Serialization, std::move(text)};
    }
    static ReportError template_data_token_missing() {
        return {Kind::TemplateDataTokenMissing, {}};
    }
    static ReportError schema(std::string text) { return {Kind::Schema, std::move(text)}; }
    static ReportError contract(std::string text) { return {Kind::Contract, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The carried text; empty for TemplateDataTokenMissing.
    const std::string& text() const { return text_; }
    std::string message() const;

    friend bool operator==(const ReportError&, const ReportError&) = default;

  private:
    ReportError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace zorvin::report
