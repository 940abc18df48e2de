// Linux stand-in for reading the Finder info attribute: Linux attribute
// names carry a namespace prefix, so "com.apple.FinderInfo" cannot exist and
// the answer is always none.
#include "zorvin/scan/edge.hpp"

namespace zorvin::edge {

std::optional<std::string> read_finder_info(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace zorvin::edge
