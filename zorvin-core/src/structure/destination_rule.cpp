// The destination rule and its path tests.
#include <algorithm>
#include <array>
#include <ranges>
#include <span>
#include <vector>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/structure/structure_rule.hpp"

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

// Valid UTF-8 as it is (the common case, checked without decoding), anything
// else lossily.
std::string as_text(std::string_view bytes) {
    return text::is_valid_utf8(bytes) ? std::string(bytes) : text::lossy_utf8(bytes);
}

// Patterns and paths are compared as valid UTF-8 with ASCII letters folded.
// Matching bytes instead of characters gives the same answers: a "*" that
// stopped inside a multi-byte character would leave a continuation byte,
// which no literal of the (valid) pattern can match.
std::string folded(std::string_view text) {
    return text::ascii_lower(as_text(text));
}

// One "/"-free piece of a pattern against one of a text: "*" matches any run.
// Greedy, returning only to the last star: a later star can take whatever an
// earlier one would have given back, so earlier splits never need retrying.
bool segment_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A "*" never matches "/" and a "/" matches only itself, so the n-th "/" of
// the pattern must meet the n-th "/" of the text: the two match exactly when
// they have as many "/" and every piece between them matches.
bool folded_glob_matches(std::string_view pattern, std::string_view text) {
    if (std::ranges::count(pattern, '/') != std::ranges::count(text, '/'))
        return false;
    while (true) {
        const std::size_t p_end = pattern.find('/');
        const std::size_t t_end = text.find('/');
        if (!segment_matches(pattern.substr(0, p_end), text.substr(0, t_end)))
            return false;
        if (p_end == std::string_view::npos)
            return true;
        pattern.remove_prefix(p_end + 1);
        text.remove_prefix(t_end + 1);
    }
}

// A path as the rules see it: its names joined by "/" ("\" inside a name
// read as "/" too), folded, with where each name starts and how many "/"
// lie before it.
struct RuleSubject {
    std::string joined;
    std::vector<std::size_t> name_starts;
    std::vector<std::size_t> slashes_before;
};

RuleSubject subject_of(const std::filesystem::path& path) {
    RuleSubject subject;
    std::size_t slashes = 0;
    for (const paths::Component& component : paths::components(path)) {
        if (component.kind != paths::ComponentKind::Normal)
            continue;
        if (!subject.name_starts.empty()) {
            subject.joined += '/';
            ++slashes;
        }
        subject.name_starts.push_back(subject.joined.size());
        subject.slashes_before.push_back(slashes);
        std::string name = folded(component.name);
        std::ranges::replace(name, '\\', '/');
        slashes += static_cast<std::size_t>(std::ranges::count(name, '/'));
        subject.joined += name;
    }
    return subject;
}

// Whether the folded, trimmed `pattern` matches the file name, the whole
// chain of names or one of its tails. Only the tail with as many "/" as the
// pattern can match, so at most one is compared.
bool subject_matches(std::string_view pattern, const RuleSubject& subject) {
    if (pattern.empty() || subject.name_starts.empty())
        return false;
    const auto total = static_cast<std::size_t>(std::ranges::count(subject.joined, '/'));
    const auto wanted = static_cast<std::size_t>(std::ranges::count(pattern, '/'));
    for (std::size_t k = 0; k < subject.name_starts.size(); ++k) {
        if (total - subject.slashes_before[k] == wanted)
            return folded_glob_matches(
                pattern, std::string_view(subject.joined).substr(subject.name_starts[k]));
    }
    return false;
}

std::string folded_pattern(std::string_view pattern) {
    return folded(text::trim_white_space(pattern));
}

std::optional<std::string> first_matching_rule(std::span<const PathRule> rules,
                                               const RuleSubject& subject) {
    for (const PathRule& rule : rules) {
        if (subject_matches(folded_pattern(rule.pattern), subject))
            return rule.dest;
    }
    return std::nullopt;
}

std::vector<std::string> normal_names(const std::filesystem::path& path) {
    std::vector<std::string> names;
    for (const paths::Component& component : paths::components(path)) {
        if (component.kind == paths::ComponentKind::Normal)
            names.push_back(as_text(component.name));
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
    if (!profile.glob_rules.empty() || !profile.date_bucket_rules.empty()) {
        const RuleSubject subject = subject_of(path);
        if (auto dest = first_matching_rule(profile.glob_rules, subject))
            return dest;
        if (auto dest = first_matching_rule(profile.date_bucket_rules, subject))
            return dest;
    }
    return soft_pack_folder_for_profile(profile, category);
}

bool path_matches_rule(std::string_view pattern, const std::filesystem::path& path) {
    return subject_matches(folded_pattern(pattern), subject_of(path));
}

bool simple_glob_matches(std::string_view pattern, std::string_view text) {
    return folded_glob_matches(folded(pattern), folded(text));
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
    const std::string whole = as_text(path.native());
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
