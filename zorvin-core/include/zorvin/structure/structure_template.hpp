// Structure templates: a UTF-8 TOML file (at most 4 MiB) describing one
// folder layout, read into a StructureProfile with every folder path
// hardened, and any profile written back out as such a file.
//
// Reading refuses, in this order: bad TOML or a wrong shape, a blank id, an
// empty type map, then the first bad path of the type map, the folders, the
// glob rules, the date-bucket rules and the category overrides. A folder path
// must be relative and normal: no "..", no "." or dot look-alike components
// that render as traversal, no "//", no drive prefix, no NUL, no control
// character and no "\" or Unicode look-alike of a slash (those are refused,
// never read as separators). Nothing partial is returned. Folder paths are
// stored trimmed and without a trailing "/", category keys trimmed and
// lower-cased in ASCII; a blank title becomes "Structure profile (<id>)";
// and for each of the six singular/plural category pairs (image, document,
// archive, code and source_code, spreadsheet, transcript) a missing partner
// is added with the folder of the one present.
//
// Only load_from_path touches the file system (one read). Pure otherwise;
// safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/structure/structure_profile.hpp"

namespace zorvin::structure_profile {

class StructureProfileError {
  public:
    enum class Kind { Read, Toml, MissingField, EmptyTypeMap, PathRejected };

    static StructureProfileError read(std::string path, std::string source);
    static StructureProfileError toml(std::string reader_message);
    static StructureProfileError missing_field(std::string field);
    static StructureProfileError empty_type_map();
    static StructureProfileError path_rejected(std::string field, std::string reason);

    Kind kind() const { return kind_; }
    // The field named by MissingField or PathRejected, the path of Read.
    const std::string& subject() const { return subject_; }
    // The reason of PathRejected, the file-system or reader message otherwise.
    const std::string& detail() const { return detail_; }
    std::string message() const;

  private:
    StructureProfileError(Kind kind, std::string subject, std::string detail)
        : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

    Kind kind_;
    std::string subject_;
    std::string detail_;
};

// The document as the TOML reader maps it. Any other key is ignored.
struct FolderToml {
    std::string path;
    std::string purpose;
};

// `glob`, `pattern` and `match` are three names for the pattern; the first
// non-empty of glob, match, pattern is taken.
struct PathRuleToml {
    std::string glob;
    std::string pattern;
    std::string match;
    std::string dest;
};

struct CategoryOverrideToml {
    std::string category;
    std::string dest;
};

struct StructureTemplateToml {
    std::string id;
    std::optional<std::string> title;
    std::vector<FolderToml> folders;
    std::map<std::string, std::string> type_map;
    std::vector<PathRuleToml> glob_rules;
    std::vector<PathRuleToml> date_bucket_rules;
    std::vector<CategoryOverrideToml> category_overrides;
};

std::expected<StructureProfile, StructureProfileError> load_from_path(
    const std::filesystem::path& path);

std::expected<StructureProfile, StructureProfileError> from_toml_str(std::string_view text);

// The template text of `profile`, the same bytes for the same profile: id,
// title, folders, the type map sorted by key, rules with their pattern under
// `match`, overrides sorted; values as TOML basic strings, control characters
// other than tab, line feed and carriage return as \u00XX. Reading it back
// gives the same profile, except that missing alias keys are added.
std::string to_toml_string(const StructureProfile& profile);

// The type map ascending by category, byte by byte; views into `profile`.
std::vector<std::pair<std::string_view, std::string_view>> type_map_pairs(
    const StructureProfile& profile);

// The folder path check; `path` is passed trimmed. A rejection carries
// `field` unchanged.
std::expected<void, StructureProfileError> validate_structure_folder_path(std::string_view field,
                                                                          std::string_view path);

std::expected<std::vector<PathRule>, StructureProfileError> validated_rules(
    std::string_view list_name, std::span<const PathRuleToml> entries);

// Adds `key` with the folder of `source_key` when the map is not empty, lacks
// `key` and holds `source_key`.
void alias_if_missing(CategoryMap& map, std::string_view key, std::string_view source_key);

// Why the relative-path test of the prompt overlays refused a path.
class OverlayPathError {
  public:
    enum class Kind { Empty, Absolute, ParentTraversal, EmptySegment, DotSegment };

    // "empty path".
    static OverlayPathError empty();
    // "absolute path rejected: {path}".
    static OverlayPathError absolute(std::string path);
    // "parent traversal rejected: {path}".
    static OverlayPathError parent_traversal(std::string path);
    // "empty segment in path: {path}".
    static OverlayPathError empty_segment(std::string path);
    // "invalid segment in path: {path}".
    static OverlayPathError dot_segment(std::string path);

    Kind kind() const { return kind_; }
    // The path refused, trimmed; empty for Empty.
    const std::string& path() const { return path_; }
    std::string message() const;

    friend bool operator==(const OverlayPathError&, const OverlayPathError&) = default;

  private:
    OverlayPathError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::string path_;
};

// The simpler relative-path test of the prompt overlays: success, or why the
// path is refused (a blank path, a leading "/" or "\" or drive-like "x:", a
// ".." anywhere, an empty piece, a "." piece, in that order). "\" counts as a
// separator here only to find empty and "." pieces; the path is never rewritten.
std::expected<void, OverlayPathError> validate_template_rel_path(std::string_view path);

}  // namespace zorvin::structure_profile

template <>
struct zorvin::record::Describe<zorvin::structure_profile::FolderToml> {
    using F = structure_profile::FolderToml;
    static constexpr std::string_view name = "FolderToml";
    static constexpr auto fields =
        std::make_tuple(field("path", &F::path), defaulted("purpose", &F::purpose));
};

template <>
struct zorvin::record::Describe<zorvin::structure_profile::PathRuleToml> {
    using R = structure_profile::PathRuleToml;
    static constexpr std::string_view name = "PathRuleToml";
    static constexpr auto fields =
        std::make_tuple(defaulted("glob", &R::glob), defaulted("pattern", &R::pattern),
                        defaulted("match", &R::match), defaulted("dest", &R::dest));
};

template <>
struct zorvin::record::Describe<zorvin::structure_profile::CategoryOverrideToml> {
    using C = structure_profile::CategoryOverrideToml;
    static constexpr std::string_view name = "CategoryOverrideToml";
    static constexpr auto fields =
        std::make_tuple(defaulted("category", &C::category), defaulted("dest", &C::dest));
};

template <>
struct zorvin::record::Describe<zorvin::structure_profile::StructureTemplateToml> {
    using T = structure_profile::StructureTemplateToml;
    static constexpr std::string_view name = "StructureTemplateToml";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("title", &T::title), defaulted("folders", &T::folders),
        defaulted("type_map", &T::type_map), defaulted("glob_rules", &T::glob_rules),
        defaulted("date_bucket_rules", &T::date_bucket_rules),
        defaulted("category_overrides", &T::category_overrides));
};
