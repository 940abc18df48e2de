// Structure styles: a style name chosen in the front end and an optional
// free-text prompt become the StructureProfile the planners and the structure
// document use. The name picks a built-in layout; the prompt is searched for
// a few fixed keyword groups, each adapting the layout in one way (the
// primary plane renamed for client, school or aircraft work, photo folders
// labelled, the code folder labelled or added in media-archive and flat-type
// layouts). Every profile handed out holds the quarantine folder.
//
// Pure functions of their arguments, or changing only the profile given;
// safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zorvin/structure/structure_profile.hpp"

namespace zorvin::structure_style {

using structure_profile::StructureProfile;

struct StructureStyleInput {
    std::optional<std::string> style;
    std::optional<std::string> prompt;
};

struct ResolvedStructureStyle {
    StructureProfile profile;
    std::string style_id;            // "media-archive", "greek-gods" or "flat-type"
    std::string prompt_fingerprint;  // 12 hex digits, empty without a prompt
    std::optional<std::string> overlay_note;
};

class StructureStyleError {
  public:
    enum class Kind { UnknownStyle, InvalidOverlayPath };

    static StructureStyleError unknown_style(std::string style);
    static StructureStyleError invalid_overlay_path(std::string rejection);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "unknown structure style: {}" or "invalid path in structure style overlay: {}".
    std::string message() const;

  private:
    StructureStyleError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// Style and prompt are trimmed. A blank style is "media-archive"; an unknown
// one is the only failure. A non-blank prompt is fingerprinted and applied.
std::expected<ResolvedStructureStyle, StructureStyleError> resolve_structure_style_detailed(
    const StructureStyleInput& input);

// The first 12 hex digits of the BLAKE3 digest of the prompt's bytes.
std::string fingerprint_prompt(std::string_view prompt);

// Adapts `profile` to `prompt` and returns it with the note for the user.
// Words are the runs of ASCII letters and digits of the ASCII-lowered
// prompt; at most one plane group applies (clients, else school, else
// aircraft). A change appends "+prompt-<fingerprint>" to the id and
// " (prompt overlay)" to the title, each once. Never fails: a failed change
// becomes the note, and so does a prompt that changed nothing.
std::pair<StructureProfile, std::optional<std::string>> apply_prompt_overlay(
    StructureProfile profile, std::string_view prompt);

// Whether a token matches: one holding a blank as a substring of `prompt`,
// any other as one of `words` exactly.
bool contains_token(std::span<const std::string> words, std::string_view prompt,
                    std::span<const std::string_view> tokens);

// Renames the primary plane ("01-projects", else "01-athena") to `plane` with
// `purpose`; false when the layout has neither.
std::expected<bool, StructureStyleError> rename_primary_plane(StructureProfile& profile,
                                                              std::string_view plane,
                                                              std::string_view purpose);

// Rewrites folder paths and type-map values equal to `old_path` or below it;
// all or nothing. False when nothing matched or either path is the
// quarantine folder.
std::expected<bool, StructureStyleError> rename_path_prefix(StructureProfile& profile,
                                                            std::string_view old_path,
                                                            std::string_view new_path);

// Appends the quarantine folder unless a folder is it or lies below it.
void ensure_quarantine(StructureProfile& profile);

}  // namespace zorvin::structure_style
