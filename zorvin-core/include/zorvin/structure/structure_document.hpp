// The structure document: the Markdown text "SUGGESTED_STRUCTURE" that puts
// a target layout (StructureProfile), the census of a scan and its advisory
// organisation plan side by side, lists what the plan would group, clean up,
// review, protect or leave unclassified, asks a person to approve it, and
// ends with a receipt of BLAKE3 hashes tying the text to its inputs.
//
// Every value taken from the inputs is written so that it cannot change the
// document's shape: line breaks and other control characters become blanks,
// and outside code blocks and code spans "\" and "|" are escaped, so a
// hostile file name can add no table row, no line and no receipt of its own.
//
// The receipt holds BLAKE3 hex digests of the census's compact JSON, of the
// plan's compact JSON (the plan family's explicit exponent sign; "{}" hashed
// if either fails to serialise), of the text above "## Receipt" (the
// content hash), and of schema + run id + content hash (the packet hash).
// The inputs hold no unordered maps, so equal inputs give equal hashes.
//
// It moves nothing and writes no file; it returns text. Pure functions, safe
// from any thread; none can fail.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/scan/census.hpp"
#include "zorvin/structure/organization_plan.hpp"
#include "zorvin/structure/structure_profile.hpp"

namespace zorvin::structure_md {

inline constexpr std::string_view kReceiptSchema = "vnx/suggested-structure-md/v1";

struct DocumentInputs {
    const census::CensusReport& census;
    const organize::OrganizationPlan& plan;
    std::string_view tool_version;
    std::string_view mode;  // the scan mode name
    bool partial = false;
    const structure_profile::StructureProfile& profile;
};

// The whole document; `from_user_template` adds the untrusted-template
// warning under the header.
std::string generate_structure_md_with_profile_source(const DocumentInputs& inputs,
                                                      bool from_user_template);
std::string generate_structure_md_with_profile(const DocumentInputs& inputs);

// The profile section: the layout drawn under `target_root` and the purpose
// of each folder.
std::string render_tree_markdown(const structure_profile::StructureProfile& profile,
                                 std::string_view target_root);

// Tree lines of the plan's folders (and their children) under `prefix`.
void render_folder_tree(std::string& out, std::span<const organize::StructureFolderPlan> folders,
                        std::string_view prefix);

// One purpose bullet per folder, children right after their folder.
void render_folder_purposes(std::string& out,
                            std::span<const organize::StructureFolderPlan> folders);

// A folder rebuilt from the flat suggestion list when the plan carries no
// folder tree.
struct LegacyFolderNode {
    std::string name;
    std::string path;                                  // "/" for the root
    std::vector<std::string> classifications;          // distinct, first seen first
    std::uint64_t count = 0;                           // suggestions through this node
    std::map<std::string, LegacyFolderNode> children;  // by byte-wise name

    void add_suggestion(std::span<const std::string> remaining,
                        const organize::Suggestion& suggestion);
};

using LegacyFolders = std::map<std::string, LegacyFolderNode>;

// The top-level folders of the suggestions' locations; suggestions without a
// location are left out.
LegacyFolders build_legacy_folder_tree(std::span<const organize::Suggestion> suggestions);

void render_legacy_folder_tree_refs(std::string& out, const LegacyFolders& nodes,
                                    std::string_view prefix);

void render_legacy_folder_purpose_refs(std::string& out, const LegacyFolders& nodes);

}  // namespace zorvin::structure_md
