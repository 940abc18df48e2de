// Style resolution and prompt overlays.
#include <algorithm>
#include <array>
#include <vector>

#include "zorvin/base/blake3.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/structure/structure_style.hpp"
#include "zorvin/structure/structure_template.hpp"

namespace zorvin::structure_style {
namespace {

using structure_profile::kQuarantineFolder;
using structure_profile::kQuarantinePurpose;
using structure_profile::ProfileFolder;

// Turns an optional style name and an optional free-text prompt into a folder profile. The style
// picks a built-in profile; the prompt is then lowered and split into words, and keyword matches
// rename a primary plane, label photo folders or adapt code folders. Each of these steps edits the
// profile in place and reports whether it changed something, which decides whether the id and
// title are marked as an overlay. A rename that cannot be done becomes a note instead of an error,
// and a quarantine folder is added at the end if there is none.
constexpr std::size_t kFingerprintLength = 12;
constexpr std::string_view kDefaultStyle = "media-archive";
constexpr std::string_view kPromptIdSuffix = "+prompt-";
constexpr std::string_view kTitleMarker = "(prompt overlay)";
constexpr std::string_view kTitleSuffix = " (prompt overlay)";
constexpr std::string_view kNoOverlayNote = "no recognized keyword overlays applied";
constexpr std::string_view kNoteSeparator = "; ";
constexpr std::string_view kPhotoPurpose = "Photos library";
constexpr std::string_view kPhotoSuffix = " (photos)";
constexpr std::string_view kCodePurpose = "Source repos / monorepo checkouts";
// Tried in this order, and the first one that matches a path is the only one renamed: a profile
// holding both keeps its "01-athena" paths.
constexpr std::array<std::string_view, 2> kPrimaryPlanes{"01-projects", "01-athena"};

// One keyword theme: the words that select it, the plane and purpose it puts in place, and the
// note texts for a rename that finds no plane or fails.
struct PlaneGroup {
    std::array<std::string_view, 4> tokens;
    std::string_view plane;
    std::string_view purpose;
    std::string_view no_plane_note;
    std::string_view failed_prefix;  // followed by the error's message
};

constexpr PlaneGroup kClients{{"client", "clients", "deliverable", "deliverables"},
                              "01-clients",
                              "Clients / deliverables — active client work",
                              "clients keywords: no 01-projects/01-athena plane to rename",
                              "clients rename skipped: "};
constexpr PlaneGroup kSchool{{"school", "semester", "course", "courses"},
                             "01-school",
                             "School / term work — classes and semester material",
                             "school keywords: no 01-projects/01-athena plane to rename",
                             "school rename skipped: "};
constexpr PlaneGroup kAircraft{{"aircraft", "aviation", "airplane", "airplanes"},
                               "01-aircraft",
                               "Aircraft / aviation — active flight work",
                               "aircraft keywords: no 01-projects/01-athena plane to rename",
                               "aircraft rename skipped: "};

constexpr std::array<std::string_view, 4> kPhotoTokens{"photo", "photos", "camera", "heic"};
constexpr std::array<std::string_view, 1> kCodeTokens{"monorepo"};
constexpr std::array<std::string_view, 1> kTermToken{"term"};
constexpr std::array<std::string_view, 1> kRepoToken{"repo"};

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Maximal runs of ASCII letters and digits; anything else separates.
std::vector<std::string> words_of(std::string_view lowered) {
    // For "school-term 2" the words are "school", "term" and "2". Bytes outside ASCII separate
    // words too.
    std::vector<std::string> words;
    std::string current;
    for (const char c : lowered) {
        if (is_ascii_alnum(c)) {
            current += c;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

// The lowered text is kept beside its words because phrases such as "source code" span several
// words and can only be found in the text.
struct Prompt {
    std::string lowered;
    std::vector<std::string> words;

    bool has(std::span<const std::string_view> tokens) const {
        return contains_token(words, lowered, tokens);
    }
};

// At most one group applies, and the order settles a prompt that names several: "client course"
// selects clients. The result points at a constant with static lifetime, or is null when no group
// matches.
const PlaneGroup* plane_group_of(const Prompt& prompt) {
    if (prompt.has(kClients.tokens))
        return &kClients;
    // "term" is a weak hint, so it selects school only if the prompt speaks nowhere of "long-term"
    // or "long term". The stronger school words are not subject to this.
    const bool term = prompt.has(kTermToken) && !contains(prompt.lowered, "long-term") &&
                      !contains(prompt.lowered, "long term");
    if (prompt.has(kSchool.tokens) || term)
        return &kSchool;
    if (prompt.has(kAircraft.tokens))
        return &kAircraft;
    return nullptr;
}

bool wants_code(const Prompt& prompt) {
    return prompt.has(kCodeTokens) || contains(prompt.lowered, "source code") ||
           (prompt.has(kRepoToken) && !contains(prompt.lowered, "report"));
}

bool is_quarantine(std::string_view path) {
    // The character after the prefix must be a slash, so a sibling whose name merely begins with
    // the quarantine name is not taken for it.
    return path == kQuarantineFolder ||
           (path.starts_with(kQuarantineFolder) && path.substr(kQuarantineFolder.size(), 1) == "/");
}

// `path` with `old_path` replaced by `new_path` when it is that path or below it.
std::optional<std::string> rewritten(std::string_view path, std::string_view old_path,
                                     std::string_view new_path) {
    // With "01-projects" becoming "01-clients", "01-projects/app" turns into "01-clients/app",
    // while "01-projects-old" gives nullopt because no slash follows the prefix.
    if (path == old_path)
        return std::string(new_path);
    if (path.size() > old_path.size() && path.starts_with(old_path) && path[old_path.size()] == '/')
        return std::string(new_path) + std::string(path.substr(old_path.size()));
    return std::nullopt;
}

std::expected<void, StructureStyleError> check_rel_path(std::string_view path) {
    auto checked = structure_profile::validate_template_rel_path(path);
    if (!checked)
        return std::unexpected(
            StructureStyleError::invalid_overlay_path(checked.error().message()));
    return {};
}

// Labels photo folders; true when a purpose was set or extended.
bool label_photo_folders(StructureProfile& profile) {
    bool changed = false;
    for (ProfileFolder& folder : profile.folders) {
        const std::string path = text::ascii_lower(folder.path);
        if (!contains(path, "photo") && !contains(path, "image"))
            continue;
        // Both texts written below contain "photo" once lowered, so a second run finds nothing to
        // do and does not append the suffix twice.
        if (contains(text::ascii_lower(folder.purpose), "photo"))
            continue;
        // A blank purpose is replaced, while an existing one is extended: "Screenshots" becomes
        // "Screenshots (photos)".
        if (text::trim_white_space(folder.purpose).empty()) {
            folder.purpose = kPhotoPurpose;
        } else {
            folder.purpose += kPhotoSuffix;
        }
        changed = true;
    }
    return changed;
}

bool is_code_folder(std::string_view path) {
    const std::string lowered = text::ascii_lower(path);
    // Matches the last path component, as in "code", "my_code" or "work/code"; "barcode" does not
    // match.
    return lowered == "code" || lowered.ends_with("_code") || lowered.ends_with("/code");
}

// Gives a code folder the code purpose unless it already speaks of repos.
bool relabel_code_folder(ProfileFolder& folder) {
    // kCodePurpose itself contains "repo", so a folder relabelled once is left alone afterwards
    // and does not report a second change.
    if (contains(text::ascii_lower(folder.purpose), "repo"))
        return false;
    folder.purpose = kCodePurpose;
    return true;
}

bool adapt_code_folders(StructureProfile& profile) {
    const std::string id = text::ascii_lower(profile.id);
    // Other profiles are left as they are, even when the prompt asks for code.
    if (!contains(id, "flat-type") && !contains(id, "media-archive"))
        return false;
    bool changed = false;
    for (ProfileFolder& folder : profile.folders) {
        // The call stands before "|| changed" so that short-circuiting cannot skip the relabelling
        // of later folders.
        if (is_code_folder(folder.path))
            changed = relabel_code_folder(folder) || changed;
    }
    std::vector<std::string> destinations;
    for (const std::string_view category : {"code", "source_code"}) {
        if (const auto folder = profile.folder_for_category(category))
            destinations.emplace_back(*folder);
    }
    // unique drops only adjacent duplicates, hence the sort. Both categories may map to one
    // folder, which must be added only once.
    std::ranges::sort(destinations);
    destinations.erase(std::ranges::unique(destinations).begin(), destinations.end());
    for (const std::string& dest : destinations) {
        // A mapped destination that fails the path check is passed over without a note, so it does
        // not enter the folder list here.
        if (!structure_profile::validate_template_rel_path(dest))
            continue;
        const auto it = std::ranges::find(profile.folders, dest, &ProfileFolder::path);
        if (it != profile.folders.end()) {
            changed = relabel_code_folder(*it) || changed;
        } else {
            // The category maps to a folder the list lacks, so one is added. This may reallocate
            // the list, which is harmless because the iterator is looked up afresh for each
            // destination.
            profile.folders.push_back({dest, std::string(kCodePurpose)});
            changed = true;
        }
    }
    return changed;
}

}  // namespace

StructureStyleError StructureStyleError::unknown_style(std::string style) {
    return {Kind::UnknownStyle, std::move(style)};
}

StructureStyleError StructureStyleError::invalid_overlay_path(std::string rejection) {
    return {Kind::InvalidOverlayPath, std::move(rejection)};
}

std::string StructureStyleError::message() const {
    switch (kind_) {
        case Kind::UnknownStyle:
            return "unknown structure style: " + text_;
        case Kind::InvalidOverlayPath:
            return "invalid path in structure style overlay: " + text_;
    }
    return {};
}

// A missing or blank style means the default, while a name the built-in lookup does not know is an
// error. A blank prompt counts as none, leaving both the fingerprint and the note unset.
std::expected<ResolvedStructureStyle, StructureStyleError> resolve_structure_style_detailed(
    const StructureStyleInput& input) {
    const std::string_view style = input.style ? text::trim_white_space(*input.style) : "";
    const std::string_view prompt = input.prompt ? text::trim_white_space(*input.prompt) : "";

    ResolvedStructureStyle resolved;
    if (style.empty()) {
        resolved.style_id = kDefaultStyle;
        resolved.profile = StructureProfile::media_archive_default();
    } else {
        auto profile = structure_profile::resolve_builtin_style(style);
        if (!profile)
            return std::unexpected(StructureStyleError::unknown_style(std::string(style)));
        resolved.profile = std::move(*profile);
        resolved.style_id = text::ascii_lower(style);
        // The version ending is three characters long and is cut from the reported id only:
        // "Media-Archive-V1" is lowered and becomes "media-archive". The profile keeps its own id.
        if (resolved.style_id.ends_with("-v1"))
            resolved.style_id.resize(resolved.style_id.size() - 3);
    }
    if (!prompt.empty()) {
        // The trimmed prompt is hashed here and again inside the overlay, so this fingerprint
        // equals the one the overlay appends to an id.
        resolved.prompt_fingerprint = fingerprint_prompt(prompt);
        auto [profile, note] = apply_prompt_overlay(std::move(resolved.profile), prompt);
        resolved.profile = std::move(profile);
        resolved.overlay_note = std::move(note);
    }
    // Needed for the path without a prompt; after an overlay it finds the folder already there and
    // adds nothing.
    ensure_quarantine(resolved.profile);
    return resolved;
}

// Twelve hex digits hold the first 48 bits of the digest. The text is hashed as given, so a caller
// must trim it first if surrounding blanks should not matter.
std::string fingerprint_prompt(std::string_view prompt) {
    return blake3::hex_digest(prompt).substr(0, kFingerprintLength);
}

std::pair<StructureProfile, std::optional<std::string>> apply_prompt_overlay(
    StructureProfile profile, std::string_view prompt) {
    Prompt words{text::ascii_lower(prompt), {}};
    words.words = words_of(words.lowered);

    std::vector<std::string> notes;
    bool changed = false;
    // Three outcomes: an error and a missing plane each leave a note, and only a real rename
    // counts as a change. None of them stops the photo and code steps below.
    if (const PlaneGroup* group = plane_group_of(words)) {
        const auto renamed = rename_primary_plane(profile, group->plane, group->purpose);
        if (!renamed) {
            notes.push_back(std::string(group->failed_prefix) + renamed.error().message());
        } else if (*renamed) {
            changed = true;
        } else {
            notes.emplace_back(group->no_plane_note);
        }
    }
    if (words.has(kPhotoTokens))
        changed = label_photo_folders(profile) || changed;
    if (wants_code(words))
        changed = adapt_code_folders(profile) || changed;
    // Adding this folder does not set changed, so it alone does not mark the profile as an
    // overlay.
    ensure_quarantine(profile);

    if (changed) {
        // An id that already carries a prompt suffix keeps its first fingerprint; a further
        // overlay does not stack a second one.
        if (!contains(profile.id, kPromptIdSuffix))
            profile.id += std::string(kPromptIdSuffix) + fingerprint_prompt(prompt);
        if (!contains(profile.title, kTitleMarker))
            profile.title += kTitleSuffix;
    }
    // Notes report trouble, so a change without trouble returns no note, and the "no recognized"
    // text appears only when there is neither a change nor another note. A failed rename beside a
    // successful photo label gives both a note and a marked id.
    std::optional<std::string> note;
    if (!notes.empty()) {
        std::string joined;
        for (const std::string& entry : notes) {
            if (!joined.empty())
                joined += kNoteSeparator;
            joined += entry;
        }
        note = std::move(joined);
    } else if (!changed) {
        note = std::string(kNoOverlayNote);
    }
    return {std::move(profile), std::move(note)};
}

bool contains_token(std::span<const std::string> words, std::string_view prompt,
                    std::span<const std::string_view> tokens) {
    return std::ranges::any_of(tokens, [&](std::string_view token) {
        // A token with a space can never equal a single word, so it is looked up in the prompt
        // text instead. Other tokens must equal a whole word: "photography" does not match
        // "photo".
        if (contains(token, " "))
            return contains(prompt, token);
        return std::ranges::find(words, token) != words.end();
    });
}

// Returns true if a plane was renamed, false if the profile has none to rename, and an error if a
// path fails the check.
std::expected<bool, StructureStyleError> rename_primary_plane(StructureProfile& profile,
                                                              std::string_view plane,
                                                              std::string_view purpose) {
    ZORVIN_TRY_VOID(check_rel_path(plane));
    for (const std::string_view old_plane : kPrimaryPlanes) {
        const bool renamed = ZORVIN_TRY(rename_path_prefix(profile, old_plane, plane));
        if (!renamed)
            continue;
        // The purpose goes to each folder now at the plane path itself; subfolders keep theirs. If
        // only paths below the old plane existed, no folder matches and the result is still true.
        for (ProfileFolder& folder : profile.folders) {
            if (folder.path == plane)
                folder.purpose = purpose;
        }
        return true;
    }
    return false;
}

std::expected<bool, StructureStyleError> rename_path_prefix(StructureProfile& profile,
                                                            std::string_view old_path,
                                                            std::string_view new_path) {
    ZORVIN_TRY_VOID(check_rel_path(old_path));
    ZORVIN_TRY_VOID(check_rel_path(new_path));
    // Quarantine paths are neither moved nor used as a target. The refusal is reported as false,
    // just like a prefix that matches nothing.
    if (is_quarantine(old_path) || is_quarantine(new_path))
        return false;
    // Every new path is computed and checked before any is stored.
    std::vector<std::pair<std::string*, std::string>> rewrites;
    // Holds pointers into the folder list and the type map, so neither may gain or lose entries
    // until the new paths are stored.
    const auto collect = [&](std::string& path) {
        if (auto next = rewritten(path, old_path, new_path))
            rewrites.emplace_back(&path, std::move(*next));
    };
    for (ProfileFolder& folder : profile.folders)
        collect(folder.path);
    // The type map must follow the folders, or a category would still point at the old plane after
    // the rename.
    for (auto& [category, folder] : profile.type_map)
        collect(folder);
    for (const auto& [target, next] : rewrites)
        ZORVIN_TRY_VOID(check_rel_path(next));
    for (auto& [target, next] : rewrites)
        *target = std::move(next);
    return !rewrites.empty();
}

void ensure_quarantine(StructureProfile& profile) {
    // A folder below the quarantine path is enough, so the top folder is not added beside it. This
    // also makes repeated calls harmless.
    if (std::ranges::any_of(profile.folders,
                            [](const ProfileFolder& f) { return is_quarantine(f.path); }))
        return;
    profile.folders.push_back({std::string(kQuarantineFolder), std::string(kQuarantinePurpose)});
}

}  // namespace zorvin::structure_style
