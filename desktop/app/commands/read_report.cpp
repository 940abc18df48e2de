/*
 * Loads a stored report in stages, each with its own message: read, UTF-8 check, schema
 * validation, parse. The command then writes the parsed value out again as JSON text, so the page
 * receives a fresh serialization and not the file's own bytes.
 */
#include "commands/read_report.hpp"

#include "args.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/report/report.hpp"

namespace zorvin::desktop::commands {

namespace {

// A report of a scan of millions of files stays far below this.
constexpr std::size_t kMaxReportBytes = std::size_t{512} << 20;

}  // namespace

std::expected<json::Value, std::string> read_zorvin_report(const std::filesystem::path& path) {
    const std::string failed_read = "failed to read report JSON " + paths::display(path) + ": ";
    auto text = fsops::read_regular(path, fsops::LinkRule::RefuseLast, kMaxReportBytes);
    if (!text)
        return std::unexpected(failed_read + text.error().os_text());
    // Checked before validation and parsing, so both work on valid UTF-8; the failure is worded as
    // a read error because it shares that prefix.
    if (!text::is_valid_utf8(*text))
        return std::unexpected(failed_read + "stream did not contain valid UTF-8");
    // The validator takes the schema as a file path, so the asset has to be on disk before it is
    // called.
    const std::filesystem::path schema = ZORVIN_TRY(ensure_runtime_asset(kReportSchemaAsset));
    if (auto valid = report::validate_report_json_against_schema(*text, schema); !valid)
        return std::unexpected("report schema validation failed: " + valid.error().message());
    // Validation hands back no document, so the same text is parsed here; the message says the
    // schema had already passed.
    auto value = json::parse(*text);
    if (!value)
        return std::unexpected("failed to parse report JSON " + paths::display(path) +
                               " after schema validation: " + value.error().message());
    return std::move(*value);
}

Command read_report_command() {
    return {"read_zorvin_report", Runs::in_dispatcher, [](const json::Value& args) -> Reply {
                const std::filesystem::path path = ZORVIN_TRY(required_arg<std::filesystem::path>(
                    args, "read_zorvin_report", "reportJsonPath"));
                const json::Value report = ZORVIN_TRY(read_zorvin_report(path));
                return json::to_string(report);
            }};
}

}  // namespace zorvin::desktop::commands
