// Structure profiles: one target folder layout for organising a scanned tree
// (its folders with a purpose each, the folder each file category goes to,
// optional path-pattern rules and per-category overrides), and the three
// layouts built in: "media-archive-v1" (the default), "greek-gods-v1" and
// "flat-type-v1", each with the quarantine folder as its last folder.
//
// A profile is a plain value owned by whoever holds it; every builder returns
// a fresh, independent one. The destination rule (structure_rule.hpp),
// templates (structure_template.hpp), styles (structure_style.hpp) and the
// structure document (structure_document.hpp) build on this. Pure functions,
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvin::structure_profile {

inline constexpr std::string_view kQuarantineFolder = ".quillmoor-quarantine";
inline constexpr std::string_view kQuarantinePurpose = "Governed quarantine (rollback)";
inline constexpr std::string_view kMediaArchiveId = "media-archive-v1";

struct ProfileFolder {
    std::string path;  // relative, "/"-separated, no "/" at either end
    std::string purpose;

    friend bool operator==(const ProfileFolder&, const ProfileFolder&) = default;
};

struct PathRule {
    std::string pattern;  // a glob pattern (structure_rule.hpp)
    std::string dest;     // a relative folder path

    friend bool operator==(const PathRule&, const PathRule&) = default;
};

// Map keys are lower-case categories; the maps have no order to rely on.
using CategoryMap = std::unordered_map<std::string, std::string>;

struct StructureProfile {
    std::string id;  // a prompt overlay appends "+prompt-<fingerprint>"
    std::string title;
    std::vector<ProfileFolder> folders;  // display order
    CategoryMap type_map;                // category -> folder
    std::vector<PathRule> glob_rules;
    std::vector<PathRule> date_bucket_rules;
    CategoryMap category_overrides;  // consulted before type_map

    static StructureProfile media_archive_default();
    static StructureProfile greek_gods_default();
    static StructureProfile flat_type_default();

    // The type_map value under `category` lower-cased in ASCII (not trimmed);
    // no overrides, no aliases. Views the stored value.
    std::optional<std::string_view> folder_for_category(std::string_view category) const;

    friend bool operator==(const StructureProfile&, const StructureProfile&) = default;
};

// The built-in profile named by `name` (trimmed of Unicode white space,
// lower-cased in ASCII): "media-archive", "greek-gods", "flat-type", each also
// with "-v1". Anything else, "" included, gives none.
std::optional<StructureProfile> resolve_builtin_style(std::string_view name);

// The id before its first "+": the base layout a prompt overlay started from.
std::string_view base_id(std::string_view id);

}  // namespace zorvin::structure_profile
