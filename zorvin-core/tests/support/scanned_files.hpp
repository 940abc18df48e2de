// Looking up one file of a scanner's result.
#pragma once

#include <string_view>

#include "zorvin/scan/scanner.hpp"

namespace zorvin::testing {

// The scanned file at `relative` below the scan's root, or null.
inline const scanner::ScannedFile* find_scanned(const scanner::ScanResult& result,
                                                std::string_view relative) {
    for (const auto& file : result.files) {
        if (file.relative_path == relative) {
            return &file;
        }
    }
    return nullptr;
}

}  // namespace zorvin::testing
