// The folder-structure commands: one resolution of the chosen layout (a
// template file wins over a built-in style name; an optional prompt adjusts
// either) shared by every structure command; `export_structure_style`, which
// writes the resolved layout out as a structure template file;
// `create_structure_plan`, the Move plan into that layout; and
// `create_suggest`, the previewed SUGGESTED_STRUCTURE document with a sample
// of the moves. The scan database is only read.
//
// `create_structure_plan` targets the destination folder, whose canonical
// path is also the plan's volume root, and fails with "No file nodes in
// database. Run scan first." or "structure-plan generation failed: …".
// `create_suggest` adds the style line and the prompt's note to the document
// and the proposed-moves section with up to 12 sample moves, which a planner
// failure only leaves out; an empty scan fails with "No file nodes. Run scan
// first.".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "zorvin/structure/structure_style.hpp"

namespace zorvin::desktop::commands {

// The layout, its style id ("template:" + path for a template), the prompt's
// fingerprint and the overlay's note. A prompt is trimmed and ignored when
// empty; a template that is no regular file is "structure_template missing:
// {path}".
std::expected<structure_style::ResolvedStructureStyle, std::string> resolve_profile_for_ui(
    const std::optional<std::string>& style, const std::optional<std::string>& prompt,
    const std::optional<std::filesystem::path>& template_path);

struct ExportedStyle {
    std::string profile_id;
    std::uint64_t bytes = 0;
};

// Resolves the layout and writes its template text to `out_path` (crash-safe
// replacement; the folders above it are created). A directory ("out_path is a
// directory: …"), or a path that names no folder ("out_path names no folder:
// …"), is refused.
std::expected<ExportedStyle, std::string> export_structure_style_to_path(
    const std::optional<std::string>& style, const std::optional<std::string>& prompt,
    const std::optional<std::filesystem::path>& template_path,
    const std::filesystem::path& out_path);

std::vector<Command> structure_commands();
std::vector<Command> structure_plan_commands();

}  // namespace zorvin::desktop::commands
