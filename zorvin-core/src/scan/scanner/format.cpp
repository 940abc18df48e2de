#include <array>
#include <charconv>

#include "zorvin/scan/scanner.hpp"

namespace zorvin::scanner {

std::string format_bytes_compact(std::uint64_t bytes) {
    struct Unit {
        std::uint64_t size;
        std::string_view name;
    };
    static constexpr std::array<Unit, 4> kUnits{{
        {1ULL << 40, " TB"},
        {1ULL << 30, " GB"},
        {1ULL << 20, " MB"},
        {1ULL << 10, " KB"},
    }};
    for (const Unit& unit : kUnits) {
        if (bytes >= unit.size) {
            double value = static_cast<double>(bytes) / static_cast<double>(unit.size);
            std::array<char, 32> buffer{};
            auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                     std::chars_format::fixed, 1)
                           .ptr;
            return std::string(buffer.data(), end) + std::string(unit.name);
        }
    }
    return std::to_string(bytes) + " B";
}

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
