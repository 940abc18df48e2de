// Reading structure templates: the record layer's TOML reader maps the
// document, then the checks run in a fixed order so that the first failure
// reported is always the same one.
#include <array>
#include <cerrno>

#include "base/toml/cursor.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/structure/structure_template.hpp"

namespace zorvin::structure_profile {
namespace {

// Templates are a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxTemplateBytes = 4u << 20;

constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";
// The 4 MiB in this text restates kMaxTemplateBytes (4u << 20 is 4194304 bytes), so the two have
// to change together.
constexpr char kTooLarge[] = "file exceeds the 4 MiB limit of a structure template";
constexpr char kEmptyTypeMapKey[] = "empty type_map key";
constexpr char kEmptyCategoryKey[] = "empty category key";

// Keys added when only their partner is present, in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kAliasPairs{{
    {"images", "image"},
    {"image", "images"},
    {"documents", "document"},
    {"document", "documents"},
    {"archives", "archive"},
    {"archive", "archives"},
    {"source_code", "code"},
    {"code", "source_code"},
    {"spreadsheets", "spreadsheet"},
    {"spreadsheet", "spreadsheets"},
    {"transcripts", "transcript"},
    {"transcript", "transcripts"},
}};

// Only the ends are stripped: "//a/b/" becomes "a/b", inner slashes stay, and a path made of
// nothing but slashes becomes empty.
std::string stripped_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

// Trims, checks and stores a destination the way every map value is stored.
std::expected<std::string, StructureProfileError> checked_folder(std::string_view field,
                                                                 std::string_view raw) {
    const std::string_view trimmed = text::trim_white_space(raw);
    // Validation gets the trimmed value with its outer slashes still on. Stripping first would
    // hide a leading slash from the validator.
    ZORVIN_TRY_VOID(validate_structure_folder_path(field, trimmed));
    return stripped_slashes(trimmed);
}

// Stores each folder under a normalised key, trimmed and lowercased for ASCII letters, so " Images
// " is found as "images". Aliases are filled in only after the last entry, because a partner key
// may still turn up later in the loop and a key the template gives itself must win over a copied
// one.
std::expected<CategoryMap, StructureProfileError> read_type_map(
    const std::map<std::string, std::string>& entries) {
    CategoryMap map;
    for (const auto& [key, value] : entries) {
        const std::string_view trimmed = text::trim_white_space(key);
        // The error carries the key as written, blanks included, since the trimmed form would be
        // empty.
        if (trimmed.empty())
            return std::unexpected(StructureProfileError::path_rejected(key, kEmptyTypeMapKey));
        const std::string category = text::ascii_lower(trimmed);
        std::string folder = ZORVIN_TRY(checked_folder("type_map." + category, value));
        // Keys that differ only in case or outer blanks meet here and the last one wins. std::map
        // hands them over in byte order, so of "Images" and "images" the lowercase spelling
        // decides.
        map.insert_or_assign(category, std::move(folder));
    }
    // With only "image" given, the first pair adds "images"; the second then finds "image" already
    // there and does nothing. Listing both directions lets either spelling stand in for the other.
    for (const auto& [key, source] : kAliasPairs)
        alias_if_missing(map, key, source);
    return map;
}

// Keeps the entries in template order, duplicates included. The index in the field name counts
// from zero, so a bad second entry is reported as folders[1].path.
std::expected<std::vector<ProfileFolder>, StructureProfileError> read_folders(
    const std::vector<FolderToml>& entries) {
    std::vector<ProfileFolder> folders;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string field = "folders[" + std::to_string(i) + "].path";
        std::string path = ZORVIN_TRY(checked_folder(field, entries[i].path));
        folders.push_back({std::move(path), entries[i].purpose});
    }
    return folders;
}

// Normalises categories as read_type_map does but adds no aliases. The entries are a list, so for
// a repeated category the later one in the list replaces the earlier.
std::expected<CategoryMap, StructureProfileError> read_overrides(
    const std::vector<CategoryOverrideToml>& entries) {
    CategoryMap overrides;
    for (const CategoryOverrideToml& entry : entries) {
        const std::string_view trimmed = text::trim_white_space(entry.category);
        // A blank category gives no usable field name, so the error names the whole list instead.
        if (trimmed.empty())
            return std::unexpected(
                StructureProfileError::path_rejected("category_overrides", kEmptyCategoryKey));
        const std::string category = text::ascii_lower(trimmed);
        std::string dest =
            ZORVIN_TRY(checked_folder("category_overrides." + category + ".dest", entry.dest));
        overrides.insert_or_assign(category, std::move(dest));
    }
    return overrides;
}

}  // namespace

StructureProfileError StructureProfileError::read(std::string path, std::string source) {
    return {Kind::Read, std::move(path), std::move(source)};
}
StructureProfileError StructureProfileError::toml(std::string reader_message) {
    return {Kind::Toml, {}, std::move(reader_message)};
}
StructureProfileError StructureProfileError::missing_field(std::string field) {
    return {Kind::MissingField, std::move(field), {}};
}
StructureProfileError StructureProfileError::empty_type_map() {
    return {Kind::EmptyTypeMap, {}, {}};
}
StructureProfileError StructureProfileError::path_rejected(std::string field, std::string reason) {
    return {Kind::PathRejected, std::move(field), std::move(reason)};
}

// What subject_ holds depends on the kind: the file path for Read, the field name for MissingField
// and PathRejected, nothing otherwise. A new kind needs its own case, or its message comes out
// empty.
std::string StructureProfileError::message() const {
    switch (kind_) {
        case Kind::Read:
            return "failed to read structure template " + subject_ + ": " + detail_;
        case Kind::Toml:
            return "invalid structure template TOML: " + detail_;
        case Kind::MissingField:
            return "structure template missing required field: " + subject_;
        case Kind::EmptyTypeMap:
            return "structure template type_map is empty";
        case Kind::PathRejected:
            return "structure template path for `" + subject_ + "` rejected: " + detail_;
    }
    return {};
}

std::expected<StructureProfile, StructureProfileError> load_from_path(
    const std::filesystem::path& path) {
    const auto text = fsops::read_regular(path, fsops::LinkRule::RefuseLast, kMaxTemplateBytes);
    // Only EFBIG is reworded, so that the user sees the limit; other failures keep the system's
    // own text.
    if (!text)
        return std::unexpected(StructureProfileError::read(
            paths::display(path),
            text.error().errnum() == EFBIG ? std::string(kTooLarge) : text.error().os_text()));
    // Checked before parsing so that a badly encoded file is reported as a read error with its
    // path, not as a TOML error, which carries no path. The local variable does not hide the text
    // namespace, because lookup of a name before "::" ignores variables.
    if (!text::is_valid_utf8(*text))
        return std::unexpected(StructureProfileError::read(paths::display(path), kNotUtf8));
    return from_toml_str(*text);
}

std::expected<StructureProfile, StructureProfileError> from_toml_str(std::string_view text) {
    auto document = toml_record::read_toml<StructureTemplateToml>(text);
    if (!document)
        return std::unexpected(StructureProfileError::toml(document.error().message()));
    const StructureTemplateToml& doc = *document;
    // Trimming serves the test only; the id is stored below exactly as written.
    if (text::trim_white_space(doc.id).empty())
        return std::unexpected(StructureProfileError::missing_field("id"));
    if (doc.type_map.empty())
        return std::unexpected(StructureProfileError::empty_type_map());

    StructureProfile profile;
    profile.id = doc.id;
    // A missing or blank title is replaced by one made from the id: "work" gives "Structure
    // profile (work)".
    profile.title = doc.title && !text::trim_white_space(*doc.title).empty()
                        ? *doc.title
                        : "Structure profile (" + doc.id + ")";
    profile.type_map = ZORVIN_TRY(read_type_map(doc.type_map));
    profile.folders = ZORVIN_TRY(read_folders(doc.folders));
    profile.glob_rules = ZORVIN_TRY(validated_rules("glob_rules", doc.glob_rules));
    profile.date_bucket_rules =
        ZORVIN_TRY(validated_rules("date_bucket_rules", doc.date_bucket_rules));
    profile.category_overrides = ZORVIN_TRY(read_overrides(doc.category_overrides));
    return profile;
}

// The pattern is the first non-empty one of glob, match and pattern, and is copied as it stands;
// only the destination is trimmed and checked. list_name goes into the error field, as in
// "glob_rules[0].dest".
std::expected<std::vector<PathRule>, StructureProfileError> validated_rules(
    std::string_view list_name, std::span<const PathRuleToml> entries) {
    std::vector<PathRule> rules;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PathRuleToml& entry = entries[i];
        const std::string& pattern = !entry.glob.empty()    ? entry.glob
                                     : !entry.match.empty() ? entry.match
                                                            : entry.pattern;
        const std::string field = std::string(list_name) + "[" + std::to_string(i) + "].dest";
        std::string dest = ZORVIN_TRY(checked_folder(field, entry.dest));
        rules.push_back({pattern, std::move(dest)});
    }
    return rules;
}

// Leaves an existing key untouched, and does nothing when the source key is absent too. The new
// entry gets its own copy of the folder, so the two can be changed separately later.
void alias_if_missing(CategoryMap& map, std::string_view key, std::string_view source_key) {
    if (map.empty() || map.contains(std::string(key)))
        return;
    if (const auto it = map.find(std::string(source_key)); it != map.end()) {
        std::string folder = it->second;
        map.emplace(std::string(key), std::move(folder));
    }
}

}  // namespace zorvin::structure_profile
