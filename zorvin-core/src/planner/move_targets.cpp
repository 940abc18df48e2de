// Collision-free move targets: candidates in a fixed order, each tested on
// disk and against the plan's reserved set in one step.
#include <string>

#include "zorvin/fsops.hpp"
#include "zorvin/paths.hpp"
#include "zorvin/plan_targets.hpp"
#include "zorvin/text.hpp"

namespace zorvin::plan_targets {
namespace {

// Upper bound of the numbered candidates (stem_tag_1 ... stem_tag_9999).
constexpr unsigned kNumberedCandidates = 9999;

// Free on disk and newly reserved. A candidate that exists on disk is not
// reserved, so the set only ever holds targets this plan will create.
bool take(const std::filesystem::path& candidate, ReservedTargets& reserved) {
    if (fsops::exists_no_follow(candidate))
        return false;
    return reserved.insert(candidate);
}

}  // namespace

bool ReservedTargets::insert(const std::filesystem::path& target) {
    return keys_.insert(paths::key(target.native())).second;
}

bool ReservedTargets::contains(const std::filesystem::path& target) const {
    return keys_.contains(paths::key(target.native()));
}

std::filesystem::path unique_move_target(const std::filesystem::path& folder,
                                         const std::filesystem::path& file_name, std::uint64_t tag,
                                         ReservedTargets& reserved) {
    std::filesystem::path candidate = folder / file_name;
    if (take(candidate, reserved))
        return candidate;

    std::string stem = paths::file_stem(file_name).value_or("");
    if (stem.empty() || !text::is_valid_utf8(stem))
        stem = "file";
    std::string extension;
    if (const auto ext = paths::extension(file_name); ext && text::is_valid_utf8(*ext))
        extension = "." + *ext;
    const std::string tagged = stem + "_" + std::to_string(tag);

    candidate = folder / (tagged + extension);
    if (take(candidate, reserved))
        return candidate;
    for (unsigned n = 1; n <= kNumberedCandidates; ++n) {
        candidate = folder / (tagged + "_" + std::to_string(n) + extension);
        if (take(candidate, reserved))
            return candidate;
    }
    return folder / (tagged + "_x" + extension);
}

}  // namespace zorvin::plan_targets
