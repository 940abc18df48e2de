// The example report of tests/data/report and readers that give the error
// text of either read path, for the report tests.
#pragma once

#include <string>
#include <string_view>

#include "temp_dir.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/report/report_records.hpp"

namespace zorvin::testing {

inline std::string example_report_text() {
    return read_file(std::filesystem::path(ZORVIN_TEST_DATA) / "report" / "example-report.json");
}

inline report::ZorvinReportV1 example_report() {
    auto read = record::from_json<report::ZorvinReportV1>(example_report_text());
    if (!read) {
        ADD_FAILURE() << read.error().message();
        return {};
    }
    return std::move(*read);
}

// "" when the text reads as a T, else the message without its position.
template <class T>
std::string text_read_error(std::string_view json) {
    auto read = record::from_json<T>(json);
    if (read)
        return "";
    std::string message = read.error().message();
    if (const auto at = message.rfind(" at line "); at != std::string::npos)
        message.resize(at);
    return message;
}

template <class T>
std::string tree_read_error(std::string_view json) {
    auto tree = json::parse(json);
    if (!tree)
        return "not JSON: " + tree.error().message();
    auto read = record::from_value<T>(*tree);
    return read ? "" : read.error().message();
}

}  // namespace zorvin::testing
