// The destination rule and its path tests.
#include <algorithm>
#include <array>
#include <ranges>
#include <span>
#include <vector>

#include "zorvin/paths.hpp"
#include "zorvin/structure_rule.hpp"
#include "zorvin/text.hpp"

namespace zorvin::structure_profile {
namespace {

constexpr std::array<std::string_view, 18> kProfiledMarkers{
    "/00-inbox/",
    "/00-chaos/",
    "/01-projects/",
    "/01-athena/",
    "/01-clients/",
    "/01-school/",
    "/01-aircraft/",
    "/02-media/",
    "/02-apollo/",
    "/03-cold/",
    "/03-hades/",
    "/04-derived/",
    "/04-hephaestus/",
    "/99-preserve/",
    "/99-hestia/",
    "/.quillmoor-quarantine/",
    "/_sorted_by_quillmoor/",
    "/_sorted/",
};

constexpr std::array<std::string_view, 4> kTaxonomyPrefixes{"_Review", "_organize",
                                                            "_desktop-archive", "_sorted"};

struct Alias {
    std::string_view category;
    std::array<std::string_view, 3> keys;  // tried in order; empty ends the list
};

constexpr std::array<Alias, 12> kAliases{{
    {"code", {"source_code"}},
    {"source_code", {"code"}},
    {"image", {"images"}},
    {"images", {"image"}},
    {"archive", {"archives"}},
    {"archives", {"archive"}},
    {"document", {"documents"}},
    {"documents", {"document"}},
    {"transcript", {"transcripts"}},
    {"transcripts", {"transcript"}},
    {"spreadsheet", {"spreadsheets", "documents", "document"}},
    {"spreadsheets", {"spreadsheet", "documents", "document"}},
}};

// Folders of the media-archive fallback; "@" stands for the primary plane.
struct MediaRow {
    std::string_view category;
    std::string_view folder;
};

constexpr std::array<MediaRow, 17> kMediaArchiveFallback{{
    {"code", "@/_code"},
    {"source_code", "@/_code"},
    {"models", "@/_models"},
    {"image", "02-media/photos"},
    {"images", "02-media/photos"},
    {"video", "02-media/video"},
    {"audio", "02-media/audio"},
    {"archive", "03-cold/archives"},
    {"archives", "03-cold/archives"},
    {"transcript", "04-derived/transcripts"},
    {"transcripts", "04-derived/transcripts"},
    {"document", "00-inbox/other"},
    {"documents", "00-inbox/other"},
    {"spreadsheet", "00-inbox/other"},
    {"spreadsheets", "00-inbox/other"},
    {"unknown", "00-inbox/other"},
    {"other", "00-inbox/other"},
}};

constexpr std::string_view kDefaultPrimaryPlane = "01-projects";

std::u32string folded(std::string_view utf8) {
    std::u32string out = text::code_points(utf8);
    for (char32_t& c : out) {
        if (c >= U'A' && c <= U'Z')
            c += U'a' - U'A';
    }
    return out;
}

// Set-of-states simulation of the pattern: state i means the pattern before
// position i has matched the text read so far. A "*" state stays put on any
// character but "/" and also stands for the state after it.
bool glob_matches(const std::u32string& pattern, const std::u32string& text) {
    const std::size_t n = pattern.size();
    std::vector<char> states(n + 1, 0);
    std::vector<char> next(n + 1, 0);
    const auto close_over_stars = [&](std::vector<char>& s) {
        for (std::size_t i = 0; i < n; ++i) {
            if (s[i] && pattern[i] == U'*')
                s[i + 1] = 1;
        }
    };
    states[0] = 1;
    close_over_stars(states);
    for (const char32_t c : text) {
        std::ranges::fill(next, 0);
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!states[i])
                continue;
            if (pattern[i] == U'*') {
                if (c != U'/') {
                    next[i] = 1;
                    any = true;
                }
            } else if (pattern[i] == c) {
                next[i + 1] = 1;
                any = true;
            }
        }
        if (!any)
            return false;
        close_over_stars(next);
        states.swap(next);
    }
    return states[n] != 0;
}

std::optional<std::string> first_matching_rule(std::span<const PathRule> rules,
                                               const std::filesystem::path& path) {
    for (const PathRule& rule : rules) {
        if (path_matches_rule(rule.pattern, path))
            return rule.dest;
    }
    return std::nullopt;
}

std::vector<std::string> normal_names(const std::filesystem::path& path) {
    std::vector<std::string> names;
    for (const paths::Component& component : paths::components(path)) {
        if (component.kind == paths::ComponentKind::Normal)
            names.push_back(text::lossy_utf8(component.name));
    }
    return names;
}

std::string_view first_segment(std::string_view folder) {
    return folder.substr(0, folder.find('/'));
}

std::string primary_plane(const StructureProfile& profile) {
    for (const ProfileFolder& folder : profile.folders) {
        const std::string_view segment = first_segment(folder.path);
        if (segment.size() >= 3 && segment.starts_with("01-"))
            return std::string(segment);
    }
    return std::string(kDefaultPrimaryPlane);
}

std::optional<std::string> media_archive_fallback(const StructureProfile& profile,
                                                  std::string_view category) {
    for (const MediaRow& row : kMediaArchiveFallback) {
        if (row.category != category)
            continue;
        if (row.folder.starts_with('@'))
            return primary_plane(profile) + std::string(row.folder.substr(1));
        return std::string(row.folder);
    }
    return std::nullopt;
}

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_taxonomy_name(std::string_view name) {
    if (name.size() >= 4 && ascii_digit(name[0]) && ascii_digit(name[1]) && name[2] == '-' &&
        name[3] >= 'A' && name[3] <= 'Z')
        return true;
    return std::ranges::any_of(kTaxonomyPrefixes,
                               [&](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

std::optional<std::string> destination_for_path(const StructureProfile& profile,
                                                const std::filesystem::path& path,
                                                std::string_view category) {
    if (auto dest = first_matching_rule(profile.glob_rules, path))
        return dest;
    if (auto dest = first_matching_rule(profile.date_bucket_rules, path))
        return dest;
    return soft_pack_folder_for_profile(profile, category);
}

bool path_matches_rule(std::string_view pattern, const std::filesystem::path& path) {
    pattern = text::trim_white_space(pattern);
    if (pattern.empty())
        return false;
    std::vector<std::string> names = normal_names(path);
    if (names.empty())
        return false;
    for (std::string& name : names)
        std::ranges::replace(name, '\\', '/');
    const std::u32string folded_pattern = folded(pattern);
    if (glob_matches(folded_pattern, folded(names.back())))
        return true;
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::string tail;
        for (std::size_t i = k; i < names.size(); ++i) {
            if (i > k)
                tail += '/';
            tail += names[i];
        }
        if (glob_matches(folded_pattern, folded(tail)))
            return true;
    }
    return false;
}

bool simple_glob_matches(std::string_view pattern, std::string_view text) {
    return glob_matches(folded(pattern), folded(text));
}

std::optional<std::string> soft_pack_folder_for_profile(const StructureProfile& profile,
                                                        std::string_view category) {
    const std::string c = text::ascii_lower(category);
    if (const auto it = profile.category_overrides.find(c); it != profile.category_overrides.end())
        return it->second;
    if (const auto folder = profile.folder_for_category(c))
        return std::string(*folder);
    for (const Alias& alias : kAliases) {
        if (alias.category != c)
            continue;
        for (const std::string_view key : alias.keys) {
            if (key.empty())
                break;
            if (const auto it = profile.type_map.find(std::string(key));
                it != profile.type_map.end())
                return it->second;
        }
    }
    if (base_id(profile.id) == kMediaArchiveId)
        return media_archive_fallback(profile, c);
    return std::nullopt;
}

bool path_already_profiled(const std::filesystem::path& path) {
    const std::string whole = paths::display(path);
    if (std::ranges::any_of(kProfiledMarkers, [&](std::string_view marker) {
            return whole.find(marker) != std::string::npos;
        }))
        return true;
    return path_under_operator_taxonomy(path);
}

bool path_under_operator_taxonomy(const std::filesystem::path& path) {
    return std::ranges::any_of(normal_names(path), is_taxonomy_name);
}

}  // namespace zorvin::structure_profile
