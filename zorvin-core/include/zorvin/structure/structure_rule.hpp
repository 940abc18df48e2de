// The destination rule: which folder of a layout one file belongs in, and the
// path tests with which the planners recognise files already in order.
//
// Order of the rule: the profile's glob rules, then its date-bucket rules
// (both plain path patterns, first match wins whatever the category), then
// the category fallback (the "soft pack": overrides, type map, aliases, and
// for media-archive layouts a fixed table). A returned folder is relative and
// need not be one of the profile's listed folders; none means no destination.
//
// Patterns are globs where only "*" is special: it matches any run of
// characters without "/"; everything else, "?" and "[" included, matches
// itself, ASCII letters case-insensitively. Matching costs at most
// pattern length x text length, whatever the number of stars, and
// destination_for_path splits and folds the path once however many rules
// the profile has.
//
// Paths are read as lossy UTF-8 text. Pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvin/structure/structure_profile.hpp"

namespace zorvin::structure_profile {

std::optional<std::string> destination_for_path(const StructureProfile& profile,
                                                const std::filesystem::path& path,
                                                std::string_view category);

// Whether `pattern` (trimmed; empty never matches) matches the file name, or
// the whole chain of the path's names or one of its tails joined by "/".
// A "\" inside a name is read as "/" here, so a "*" stops at it.
bool path_matches_rule(std::string_view pattern, const std::filesystem::path& path);

// The glob matcher, anchored at both ends.
bool simple_glob_matches(std::string_view pattern, std::string_view text);

// The category fallback of the destination rule, for the category
// lower-cased in ASCII: the override, the type map, the type map under a
// fixed alias (singular and plural, spreadsheets also as documents), and for
// a profile whose base id is "media-archive-v1" a fixed table whose code and
// model folders lie under the primary plane (the first top-level folder
// named "01-...", else "01-projects").
std::optional<std::string> soft_pack_folder_for_profile(const StructureProfile& profile,
                                                        std::string_view category);

// True when the path, as lossy text, holds one of 18 fixed layout markers
// ("/00-inbox/", "/_sorted/", ...; case-sensitive) or lies under an
// operator's own taxonomy.
bool path_already_profiled(const std::filesystem::path& path);

// True when some name of the path looks like a numbered taxonomy folder
// ("01-Clients": two digits, "-", a capital) or begins with "_Review",
// "_organize", "_desktop-archive" or "_sorted".
bool path_under_operator_taxonomy(const std::filesystem::path& path);

}  // namespace zorvin::structure_profile
