// The texts review findings show the user.
#pragma once

#include <string>
#include <string_view>

namespace zorvin::review::texts {

inline constexpr std::string_view kExactQuestion =
    "Which copy should remain canonical, and should the redundant copies move to quarantine?";
inline constexpr std::string_view kPerceptualQuestion =
    "Are these visually similar files interchangeable enough to quarantine the non-canonical "
    "copies?";
inline constexpr std::string_view kMigrationQuestion =
    "Does this migration artifact still belong in active storage, or should it move to "
    "quarantine?";
inline constexpr std::string_view kBackupQuestion =
    "Should this backup snapshot remain in place, or is it safe to quarantine after review?";

// Rationale of an artifact's candidate action when its assessment gives none,
// after the kind's display text.
inline constexpr std::string_view kNeedsReviewSuffix = " requires human review before any action";

// A duplicate group naming a node that is no file node.
inline std::string missing_member(std::string_view cluster, std::string_view member) {
    return "cluster " + std::string(cluster) + " references missing file node " +
           std::string(member);
}

inline constexpr std::string_view kStorePrefix = "store: ";
inline constexpr std::string_view kInconsistentPrefix = "inconsistent review data: ";
inline constexpr std::string_view kNotLastAnswerPrefix = "only the last answer can be taken back: ";

}  // namespace zorvin::review::texts
