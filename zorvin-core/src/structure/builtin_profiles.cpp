// The three built-in layouts, as fixed data.
#include <array>

#include "zorvin/base/text.hpp"
#include "zorvin/structure/structure_profile.hpp"

namespace zorvin::structure_profile {
namespace {

// The rows hold views of string literals, which live for the whole program, so the tables can be
// constexpr. `build` turns them into owned strings, so a finished profile keeps no tie to these
// tables.
struct FolderRow {
    std::string_view path;
    std::string_view purpose;
};

// `category` must be written in lower case: `folder_for_category` lowers the name it is asked for
// but not the keys, so a key such as "Video" would never be found.
struct MapRow {
    std::string_view category;
    std::string_view folder;
};

// F and M are deduced from the arrays, which lets tables of different lengths share this one
// function. Folders keep their table order, and that order shows in the rendered document.
template <std::size_t F, std::size_t M>
StructureProfile build(std::string_view id, std::string_view title,
                       const std::array<FolderRow, F>& folders, const std::array<MapRow, M>& map) {
    StructureProfile profile;
    profile.id = id;
    profile.title = title;
    for (const FolderRow& row : folders)
        profile.folders.push_back({std::string(row.path), std::string(row.purpose)});
    // The quarantine folder is added here and not in the tables, so each built-in layout ends with
    // it: the 12 media rows give a profile of 13 folders.
    profile.folders.push_back({std::string(kQuarantineFolder), std::string(kQuarantinePurpose)});
    for (const MapRow& row : map)
        profile.type_map.emplace(row.category, row.folder);
    return profile;
}

// The length is part of the type. A row too many fails to compile, but a row too few leaves an
// empty row at the end, which `build` would turn into a folder with an empty path. Change the
// number together with the rows.
constexpr std::array<FolderRow, 12> kMediaArchiveFolders{{
    {"00-inbox", "Unsorted drops — camera dumps, Downloads"},
    {"00-inbox/video", "Video still in inbox"},
    {"00-inbox/photos", "Photos still in inbox"},
    {"00-inbox/other", "Other unsorted"},
    {"01-projects", "Named active work"},
    {"02-media/video", "Keeper video library"},
    {"02-media/photos", "Keeper photo library"},
    {"02-media/audio", "Keeper audio"},
    {"03-cold", "Inactive / long-term local"},
    {"04-derived/proxies", "Edit proxies — not masters"},
    {"04-derived/transcripts", "Transcript indexes — not masters"},
    {"99-preserve", "Do not auto-move"},
}};

// A target need not appear in the folder table: "01-projects/_code" and "03-cold/archives" are
// named only here.
constexpr std::array<MapRow, 17> kMediaArchiveMap{{
    {"video", "02-media/video"},
    {"image", "02-media/photos"},
    {"images", "02-media/photos"},
    {"audio", "02-media/audio"},
    {"document", "00-inbox/other"},
    {"documents", "00-inbox/other"},
    {"code", "01-projects/_code"},
    {"source_code", "01-projects/_code"},
    {"spreadsheet", "00-inbox/other"},
    {"spreadsheets", "00-inbox/other"},
    {"models", "01-projects/_models"},
    {"archive", "03-cold/archives"},
    {"archives", "03-cold/archives"},
    {"transcript", "04-derived/transcripts"},
    {"transcripts", "04-derived/transcripts"},
    {"unknown", "00-inbox/other"},
    {"other", "00-inbox/other"},
}};

constexpr std::array<FolderRow, 12> kGreekGodsFolders{{
    {"00-chaos", "Unsorted drops — mortal offerings"},
    {"00-chaos/video", "Video still in chaos"},
    {"00-chaos/photos", "Photos still in chaos"},
    {"00-chaos/other", "Other unsorted"},
    {"01-athena", "Named active work (wisdom / craft)"},
    {"02-apollo/video", "Keeper video library"},
    {"02-apollo/photos", "Keeper photo library"},
    {"02-apollo/audio", "Keeper audio"},
    {"03-hades", "Cold / long-term"},
    {"04-hephaestus/proxies", "Derived proxies — not masters"},
    {"04-hephaestus/transcripts", "Transcripts — not masters"},
    {"99-hestia", "Preserve — do not auto-move"},
}};

// There is no "spreadsheets" row. `folder_for_category` finds nothing for it, and
// `soft_pack_folder_for_profile` then tries the alias "spreadsheet", which gives "00-chaos/other".
constexpr std::array<MapRow, 15> kGreekGodsMap{{
    {"video", "02-apollo/video"},
    {"image", "02-apollo/photos"},
    {"images", "02-apollo/photos"},
    {"audio", "02-apollo/audio"},
    {"document", "00-chaos/other"},
    {"documents", "00-chaos/other"},
    {"code", "01-athena/_code"},
    {"source_code", "01-athena/_code"},
    {"spreadsheet", "00-chaos/other"},
    {"archive", "03-hades/archives"},
    {"archives", "03-hades/archives"},
    {"transcript", "04-hephaestus/transcripts"},
    {"transcripts", "04-hephaestus/transcripts"},
    {"unknown", "00-chaos/other"},
    {"other", "00-chaos/other"},
}};

constexpr std::array<FolderRow, 8> kFlatTypeFolders{{
    {"documents", "Docs, PDFs, text"},
    {"images", "Photos and stills"},
    {"video", "Video files"},
    {"audio", "Audio files"},
    {"code", "Source and scripts"},
    {"archives", "Zip/tar/dmg"},
    {"transcripts", "Transcript indexes — not masters"},
    {"other", "Unclassified"},
}};

// Unlike the two themed maps, each target here is also a row of `kFlatTypeFolders`; keep the two
// tables in step when renaming a folder.
constexpr std::array<MapRow, 15> kFlatTypeMap{{
    {"video", "video"},
    {"image", "images"},
    {"images", "images"},
    {"audio", "audio"},
    {"document", "documents"},
    {"documents", "documents"},
    {"code", "code"},
    {"source_code", "code"},
    {"spreadsheet", "documents"},
    {"archive", "archives"},
    {"archives", "archives"},
    {"transcript", "transcripts"},
    {"transcripts", "transcripts"},
    {"unknown", "other"},
    {"other", "other"},
}};

}  // namespace

// The id is the shared constant because `soft_pack_folder_for_profile` compares the profile's base
// id with it before using its media-archive fallback.
StructureProfile StructureProfile::media_archive_default() {
    return build(kMediaArchiveId, "Media archive (Tarnwick style planes)", kMediaArchiveFolders,
                 kMediaArchiveMap);
}

StructureProfile StructureProfile::greek_gods_default() {
    return build("greek-gods-v1", "Olympus media archive (theme labels)", kGreekGodsFolders,
                 kGreekGodsMap);
}

StructureProfile StructureProfile::flat_type_default() {
    return build("flat-type-v1", "Flat type pack", kFlatTypeFolders, kFlatTypeMap);
}

// The result is a view into the string held by `type_map`, so it is valid only while this profile
// lives and the entry stays unchanged. Copy it to keep it longer, as
// `soft_pack_folder_for_profile` does.
std::optional<std::string_view> StructureProfile::folder_for_category(
    std::string_view category) const {
    const auto it = type_map.find(text::ascii_lower(category));
    if (it == type_map.end())
        return std::nullopt;
    return std::string_view(it->second);
}

// Case and surrounding white space are ignored, and the version may be left out: " Greek-Gods "
// becomes "greek-gods" and matches. An id with a "+" suffix does not match, since `base_id` is not
// applied here.
std::optional<StructureProfile> resolve_builtin_style(std::string_view name) {
    const std::string key = text::ascii_lower(text::trim_white_space(name));
    if (key == "media-archive" || key == "media-archive-v1")
        return StructureProfile::media_archive_default();
    if (key == "greek-gods" || key == "greek-gods-v1")
        return StructureProfile::greek_gods_default();
    if (key == "flat-type" || key == "flat-type-v1")
        return StructureProfile::flat_type_default();
    return std::nullopt;
}

// Without a "+", `find` gives npos and `substr` returns the whole id; "flat-type-v1+x" gives
// "flat-type-v1". The view points into the caller's text.
std::string_view base_id(std::string_view id) {
    return id.substr(0, id.find('+'));
}

}  // namespace zorvin::structure_profile
