/*
 * Gives each scan mode a full name and a shorter one for logs, looked up by index, so both tables
 * must follow the order of ScanMode's alternatives.
 */
#include <array>

#include "zorvin/scan/scanner.hpp"

namespace zorvin::scanner {

std::string_view mode_name(const ScanMode& mode) {
    static constexpr std::array<std::string_view, 3> kNames{"quick_inventory", "metadata_only",
                                                            "full"};
    return kNames[mode.index()];
}

std::string_view mode_log_name(const ScanMode& mode) {
    static constexpr std::array<std::string_view, 3> kNames{"quick", "metadata", "full"};
    return kNames[mode.index()];
}

}  // namespace zorvin::scanner
