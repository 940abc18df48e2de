// The folder trees and purpose bullets of the structure document: the plan's
// own folder tree, or one rebuilt from its flat suggestions.
#include <string>

#include "structure/markdown_text.hpp"
#include "zorvin/structure/structure_document.hpp"

namespace zorvin::structure_md {
namespace {

using detail::code_text;
using detail::inline_text;
using detail::plural;

// The branch signs and the indents are all four columns wide, which keeps a child's sign aligned
// below its parent's name at any depth; change them together.
constexpr std::string_view kBranch = "├── ";
constexpr std::string_view kLastBranch = "└── ";
constexpr std::string_view kIndent = "│   ";
constexpr std::string_view kLastIndent = "    ";
constexpr std::string_view kArrow = "/  ← ";

// Folder paths may start at "/", while the bullets put a slash only at the end: "/a/b" is shown as
// "a/b/".
std::string_view without_leading_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return path;
}

std::string joined_code(const std::vector<std::string>& values) {
    return detail::joined(values, ", ", code_text);
}

std::string joined_inline(std::span<const std::string> values) {
    return detail::joined(values, ", ", inline_text);
}

}  // namespace

// Writes a folder's line, then its children with a longer prefix, before moving to the next
// sibling. An empty list writes nothing, which ends the recursion.
void render_folder_tree(std::string& out, std::span<const organize::StructureFolderPlan> folders,
                        std::string_view prefix) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const organize::StructureFolderPlan& folder = folders[i];
        const bool last = i + 1 == folders.size();
        out += prefix;
        out += last ? kLastBranch : kBranch;
        out += code_text(folder.display_name);
        out += kArrow;
        out += std::to_string(folder.item_count) + " item" + std::string(plural(folder.item_count));
        out += " · " + std::to_string(folder.byte_count) + " bytes";
        if (!folder.classification_scope.empty())
            out += " · " + joined_code(folder.classification_scope);
        out += '\n';
        // Below a folder with later siblings the prefix gains "│   " to carry the line on; below
        // the last one it gains four spaces.
        render_folder_tree(out, folder.children,
                           std::string(prefix) + std::string(last ? kLastIndent : kIndent));
    }
}

// Bullets are not indented, so each shows the full path instead of the display name. A parent
// still comes directly before its children.
void render_folder_purposes(std::string& out,
                            std::span<const organize::StructureFolderPlan> folders) {
    for (const organize::StructureFolderPlan& folder : folders) {
        out += "- **" + inline_text(without_leading_slashes(folder.path)) + "/** — ";
        out += inline_text(folder.purpose) + " " + std::to_string(folder.item_count);
        out += " advisory item" + std::string(plural(folder.item_count));
        if (!folder.representative_paths.empty()) {
            // The type is spelled out because `std::min` cannot deduce one common type from an int
            // literal and a size_t. With 2 paths both are shown, with 10 the first 3.
            const std::size_t shown = std::min<std::size_t>(3, folder.representative_paths.size());
            out +=
                "; examples: " + joined_inline(std::span(folder.representative_paths).first(shown));
        }
        out += '\n';
        render_folder_purposes(out, folder.children);
    }
}

// The count goes up at each node on the way down, so a folder's number includes everything below
// it: "a/b" and "a/c" give 2 for a, and 1 each for b and c.
void LegacyFolderNode::add_suggestion(std::span<const std::string> remaining,
                                      const organize::Suggestion& suggestion) {
    count += 1;
    organize::push_unique(classifications, suggestion.classification);
    if (remaining.empty())
        return;
    const std::string& name_of_child = remaining.front();
    // `try_emplace` leaves an existing child untouched, so its count and classifications carry on.
    // Name and path are filled in only for a new node, before the descent, because grandchildren
    // build their paths from it.
    auto [it, inserted] = children.try_emplace(name_of_child);
    if (inserted) {
        it->second.name = name_of_child;
        it->second.path = organize::child_folder_path(path, name_of_child);
    }
    it->second.add_suggestion(remaining.subspan(1), suggestion);
}

LegacyFolders build_legacy_folder_tree(std::span<const organize::Suggestion> suggestions) {
    // The root only collects: its children are returned, and its own name, count and
    // classifications are dropped.
    LegacyFolderNode root{"root", "/", {}, 0, {}};
    for (const organize::Suggestion& suggestion : suggestions) {
        const std::vector<std::string> pieces =
            organize::location_segments(suggestion.suggested_location);
        // A location without segments names no folder, so its suggestion appears nowhere in the
        // tree.
        if (!pieces.empty())
            root.add_suggestion(pieces, suggestion);
    }
    // The move is needed because returning a member of a local object would otherwise copy the
    // whole tree.
    return std::move(root.children);
}

void render_legacy_folder_tree_refs(std::string& out, const LegacyFolders& nodes,
                                    std::string_view prefix) {
    std::size_t i = 0;
    for (const auto& [name, node] : nodes) {
        // The counter rises before the comparison, so with 2 nodes it reads 1, then 2, and only
        // the second is last.
        const bool last = ++i == nodes.size();
        out += prefix;
        out += last ? kLastBranch : kBranch;
        out += code_text(node.name);
        out += kArrow;
        out += std::to_string(node.count) + " advisory item" + std::string(plural(node.count));
        if (!node.classifications.empty())
            out += " · " + joined_code(node.classifications);
        out += '\n';
        render_legacy_folder_tree_refs(
            out, node.children, std::string(prefix) + std::string(last ? kLastIndent : kIndent));
    }
}

// Parents come before their children, as in `render_folder_purposes`, but these nodes have no
// purpose text, so a fixed sentence stands in its place.
void render_legacy_folder_purpose_refs(std::string& out, const LegacyFolders& nodes) {
    for (const auto& [name, node] : nodes) {
        out += "- **" + inline_text(without_leading_slashes(node.path)) +
               "/** — Advisory folder reconstructed from legacy flat suggestions. ";
        out += std::to_string(node.count) + " advisory item" + std::string(plural(node.count));
        if (!node.classifications.empty())
            out += " for " + joined_inline(node.classifications);
        out += '\n';
        render_legacy_folder_purpose_refs(out, node.children);
    }
}

}  // namespace zorvin::structure_md
