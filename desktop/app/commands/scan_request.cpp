/*
 * Turns the request's mode and stage profile texts into pipeline values, or into an error that
 * lists the accepted names. The two differ in strictness: a mode must already be lower-case, so
 * "Quick" is refused here, while a profile is trimmed and lower-cased first.
 */
#include "commands/scan_request.hpp"

#include "zorvin/base/text.hpp"

namespace zorvin::desktop::commands {

std::expected<scanner::ScanMode, std::string> parse_scan_mode(std::string_view mode,
                                                              const policy::BundleConfig& bundle) {
    if (mode == "quick")
        return scanner::QuickInventory{policy::quick_inventory_depth(bundle)};
    if (mode == "metadata")
        return scanner::MetadataOnly{};
    if (mode == "full")
        return scanner::Full{};
    return std::unexpected("unknown mode: " + std::string(mode) + ". Use quick, metadata, or full");
}

std::expected<pipeline::StageProfile, std::string> parse_stage_profile(
    const std::optional<std::string>& profile) {
    using pipeline::StageProfile;
    if (!profile)
        return StageProfile::Full;
    // " Inventory " becomes "inventory" and so selects the Scan profile. The error below quotes
    // this cleaned name, not the text as sent.
    const std::string name = text::ascii_lower(text::trim_white_space(*profile));
    if (name == "full")
        return StageProfile::Full;
    if (name == "scan" || name == "inventory")
        return StageProfile::Scan;
    if (name == "report")
        return StageProfile::Report;
    if (name == "project" || name == "projects")
        return StageProfile::Project;
    return std::unexpected("unknown stage_profile: " + name +
                           ". Use full, scan, report, or project");
}

}  // namespace zorvin::desktop::commands
