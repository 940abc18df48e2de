// Loading a bundle: read, decode through the record layer's TOML reader,
// then the invariants the rest of the system relies on.
#include <cmath>
#include <limits>

#include "base/toml/cursor.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::policy {
namespace {

constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";
constexpr char kEmptyPatterns[] =
    "Invariant 10: sacred_paths.patterns cannot be empty — would weaken safety";
constexpr char kExactNotBinary[] = "exact_duplicate_threshold must be 1.0 (binary match)";

constexpr std::uint32_t kDefaultQuickInventoryDepth = 2;
constexpr std::size_t kMaxBundleBytes = std::size_t{16} << 20;

}  // namespace

std::expected<BundleConfig, PolicyError> load_bundle(const std::filesystem::path& path) {
    // Far larger than any real bundle: refused rather than held in memory.
    const auto text = fsops::read_regular(path, fsops::LinkRule::RefuseLast, kMaxBundleBytes);
    if (!text)
        return std::unexpected(PolicyError::io(path, text.error().os_text()));
    if (!text::is_valid_utf8(*text))
        return std::unexpected(PolicyError::io(path, kNotUtf8));
    return parse_bundle(*text, path);
}

std::expected<BundleConfig, PolicyError> parse_bundle(std::string_view text,
                                                      const std::filesystem::path& path) {
    auto decoded = toml_record::read_toml<BundleConfig>(text);
    if (!decoded)
        return std::unexpected(PolicyError::parse(path, decoded.error().message()));
    BundleConfig bundle = std::move(*decoded);
    // Protection first: a bundle breaking both rules reports the weaker safety.
    if (bundle.sacred_paths.patterns.empty())
        return std::unexpected(PolicyError::invariant(kEmptyPatterns));
    // Written so that not-a-number fails too.
    if (!(std::abs(bundle.confidence.exact_duplicate_threshold - 1.0) <=
          std::numeric_limits<double>::epsilon()))
        return std::unexpected(PolicyError::invariant(kExactNotBinary));
    return bundle;
}

std::uint32_t quick_inventory_depth(const BundleConfig& bundle) {
    return bundle.cold_start ? bundle.cold_start->quick_inventory_depth
                             : kDefaultQuickInventoryDepth;
}

}  // namespace zorvin::policy
