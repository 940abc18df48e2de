// The structure document's blocks, in order, and its receipt.
#include <algorithm>
#include <array>
#include <string>

#include "structure/markdown_text.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/structure/structure_document.hpp"

namespace zorvin::structure_md {
namespace {

using detail::code_text;
using detail::inline_text;
using organize::Suggestion;

constexpr std::size_t kShownExtensions = 8;

// The closing blank line ends the block quote, so the profile heading that follows is not drawn
// into it.
constexpr std::string_view kUntrustedTemplateWarning =
    "> **WARNING: untrusted template** — this SUGGESTED_STRUCTURE was rendered from a "
    "user-supplied structure-template file. Review every folder path before approving any "
    "move.\n\n";

// These lines are part of the text that `receipt` hashes, so any change of wording changes the
// content hash of documents made from the same plan.
constexpr std::array<std::string_view, 12> kChecklist{
    "- [ ] Census reviewed — confirms scan scope and counts",
    "- [ ] Structure tree reviewed — suggested layout acceptable",
    "- [ ] Cleanup candidates reviewed — each item inspected",
    "- [ ] Review-required items inspected — SensitiveSuspected + Unknown",
    "- [ ] Sacred paths confirmed — no suggestion touches protected paths",
    "- [ ] Unknown items investigated — manual classification attempt",
    "- [ ] Model suggestions reviewed — advisory output verified",
    "- [ ] Approved: ___",
    "- [ ] Rejected: ___",
    "- [ ] Modified: ___",
    "- [ ] Operator signature: ___",
    "- [ ] Date: ___",
};

constexpr std::array<std::string_view, 3> kFixedCaveats{
    "- Model suggestions are advisory only — do not authorize action",
    "- All suggestions require human review before any file operation",
    "- Sacred paths are never suggested for movement or deletion",
};

// A table row of already rendered cells.
std::string row(std::initializer_list<std::string> cells) {
    // Cells are joined as they are, so each caller must pass text through `inline_text` first. The
    // cells "a" and "b" give "| a | b |" and a line break; their number has to match the table's
    // heading.
    std::string out = "|";
    for (const std::string& cell : cells)
        out += " " + cell + " |";
    return out + "\n";
}

// The digest of a record's compact JSON, or of "{}" when it has none.
std::string json_hash(const std::expected<std::string, record::Error>& json) {
    return blake3::hex_digest(json ? std::string_view(*json) : std::string_view("{}"));
}

// The time arrives as finished text because `receipt` prints it again as created_at, and the two
// must agree.
void header(std::string& out, const DocumentInputs& in, std::string_view generated) {
    out += "# SUGGESTED_STRUCTURE — " + inline_text(in.plan.target_root) + "\n";
    out += "**Generated:** " + std::string(generated) + " | **Tool:** quillmoor-zorvin v" +
           inline_text(in.tool_version) + " | **Scan:** " + inline_text(in.plan.run_id) +
           " | **Mode:** " + inline_text(in.mode) + " | **Partial:** " +
           (in.partial ? "yes" : "no") + "\n\n";
}

void census_section(std::string& out, const census::CensusReport& census) {
    out += "## Current File Census\n\n";
    out += "| Category | Count | Size | % Total |\n";
    out += "|----------|-------|------|--------|\n";
    // `percent_total` is already a percentage and is printed as such, 12.34 as "12.3%", whereas
    // the confidence in `project_groups` is a fraction that must be multiplied by 100.
    for (const census::CensusBucket& bucket : census.buckets)
        out += row({inline_text(bucket.label), std::to_string(bucket.count),
                    std::to_string(bucket.bytes), text::fixed(bucket.percent_total, 1) + "%"});
    out += "\n";
    // `first` must not be asked for more elements than the span has, hence the minimum: 3
    // extensions show 3, and 20 show the first 8 in the order the census lists them.
    const std::size_t shown = std::min(kShownExtensions, census.top_extensions.size());
    out += "Top extensions: " +
           detail::joined(std::span(census.top_extensions).first(shown), ", ",
                          [](const census::ExtensionStat& stat) {
                              // The dot is added here, so `ext` is expected without one: "mp4"
                              // with a count of 12 reads ".mp4 (×12)".
                              return "." + inline_text(stat.ext) + " (×" +
                                     std::to_string(stat.count) + ")";
                          }) +
           "\n";
    out += "Sacred paths: " + std::to_string(census.sacred_count) + "\n";
    out += "Review required: " + std::to_string(census.review_required_count) + "\n";
    out += "Unknown: " + std::to_string(census.unknown_count) + "\n";
    out += "Recoverable (duplicates): " + std::to_string(census.recoverable_bytes_estimate) +
           " bytes\n";
    out += "Freeable claim (allocated/nlink): " + std::to_string(census.freeable_bytes_claim) +
           " bytes\n";
    out += "Active: " + std::to_string(census.active_count) +
           " | Stale: " + std::to_string(census.stale_count) + "\n\n";
}

// Draws the plan's own folder tree when it has one and the tree rebuilt from flat suggestions
// otherwise. With neither, the root line still stands, so the text block is never empty.
void tree_section(std::string& out, const organize::OrganizationPlan& plan,
                  const LegacyFolders& legacy, std::uint64_t preserved) {
    out += "## Suggested Top-Level Tree\n\n```text\n";
    out += code_text(plan.target_root) + "/\n";
    if (!plan.structure_plan.empty()) {
        render_folder_tree(out, plan.structure_plan, "");
    } else {
        render_legacy_folder_tree_refs(out, legacy, "");
    }
    // The line depends only on the count, so it appears even when no folder was suggested. The
    // count covers both the items preserved in place and the blocked sacred ones.
    if (preserved > 0)
        out += "└── [preserve]        ← WorkingSet + SecuritySensitive (" +
               std::to_string(preserved) + " files)\n";
    out += "```\n\n";
}

// Prefers `structure_plan` over the legacy folders just as `tree_section` does, so the bullets
// explain the same folders that were drawn above. Change the choice in both functions together.
void reasons_section(std::string& out, const organize::OrganizationPlan& plan,
                     const LegacyFolders& legacy, std::uint64_t preserved) {
    out += "## Why Each Folder Exists\n\n";
    if (!plan.structure_plan.empty()) {
        render_folder_purposes(out, plan.structure_plan);
    } else if (!plan.suggested_tree.empty()) {
        render_legacy_folder_purpose_refs(out, legacy);
    } else {
        out += "- No advisory folder/subfolder suggestions were generated.\n";
    }
    if (preserved > 0)
        out +=
            "- **[preserve]** — WorkingSet (active <30d) + SecuritySensitive (blocked at "
            "policy level)\n";
    out +=
        "\n*All folders map to classification or graph signals. Every suggestion cites "
        "deterministic evidence.*\n\n";
}

// Each suggestion gets a row here whatever its classification, so one whose classification holds
// "Media" or "Archive" is listed again by `location_groups`.
void project_groups(std::string& out, const std::vector<Suggestion>& suggestions) {
    if (suggestions.empty())
        return;
    out += "## Project Groups\n\n";
    out += "| Path | Suggested Location | Classification | Confidence |\n";
    out += "|------|--------------------|---------------|------------|\n";
    // Confidence is treated as a fraction: 0.85 is shown as "85%", without decimals.
    for (const Suggestion& s : suggestions)
        out += row({inline_text(s.path), inline_text(s.suggested_location),
                    inline_text(s.classification), text::fixed(s.confidence * 100.0, 0) + "%"});
    out += "\n";
}

// The suggestions whose classification holds `word`, as a two-column table.
void location_groups(std::string& out, const std::vector<Suggestion>& suggestions,
                     std::string_view word, std::string_view title, std::string_view note) {
    // This is a case-sensitive substring test: "Media" is found in "MediaCluster" but not in
    // "media". A classification that holds both words used by the caller lands in both tables.
    const auto matches = [&](const Suggestion& s) {
        return s.classification.find(word) != std::string::npos;
    };
    // The list is searched once before anything is written, so that a group without matches leaves
    // no heading or empty table behind.
    if (std::ranges::none_of(suggestions, matches))
        return;
    out += "## " + std::string(title) + "\n\n*" + std::string(note) + "*\n\n";
    out += "| Path | Suggested Location |\n";
    out += "|------|--------------------|\n";
    for (const Suggestion& s : suggestions) {
        if (matches(s))
            out += row({inline_text(s.path), inline_text(s.suggested_location)});
    }
    out += "\n";
}

// A titled table with a note, one row per item, omitted when empty.
template <class Item, class Cells>
void item_table(std::string& out, const std::vector<Item>& items, std::string_view title,
                std::string_view note, std::string_view head, std::string_view rule, Cells cells) {
    // `head`, `rule` and the row made by `cells` are not checked against each other; the caller
    // must give all three the same number of columns. `cells` returns a complete row with its line
    // break, as `row` does.
    if (items.empty())
        return;
    out += "## " + std::string(title) + "\n\n*" + std::string(note) + "*\n\n";
    out += std::string(head) + "\n" + std::string(rule) + "\n";
    for (const Item& item : items)
        out += cells(item);
    out += "\n";
}

// The heading is written even when no suggestion has model evidence, and a sentence then takes the
// table's place. The other suggestion tables vanish when they have no rows.
void model_section(std::string& out, const std::vector<Suggestion>& suggestions) {
    out += "## Model-Assisted Suggestions\n\n";
    bool any = false;
    for (const Suggestion& s : suggestions) {
        // The search goes by the atom's source and stops at the first hit, so a suggestion with
        // several model atoms shows only the label and weight of the first.
        const auto atom = std::ranges::find(s.evidence, assessment::DecisionSource::Model,
                                            &assessment::EvidenceAtom::source);
        if (atom == s.evidence.end())
            continue;
        // The table heading waits for the first row, because only the loop finds out whether there
        // is one. The same flag then selects the sentence below.
        if (!any) {
            out += "| Path | Model Label | Confidence | Abstained | Unsafe |\n";
            out += "|------|-------------|------------|-----------|--------|\n";
            any = true;
        }
        out += row({inline_text(s.path), inline_text(atom->value), text::fixed(atom->weight, 2),
                    "no", "no"});
    }
    if (!any)
        out +=
            "Model classification not enabled. Run with `--model <name>` for AI-assisted "
            "organization suggestions.\n";
    out += "\n";
}

void checklist_and_caveats(std::string& out, const DocumentInputs& in) {
    out += "## Human Approval Checklist\n\n";
    for (const std::string_view line : kChecklist)
        out += std::string(line) + "\n";
    out += "\n## Caveats\n\n";
    // Caveats run from the scan's own, through the plan's, to the fixed ones. The first two kinds
    // carry input text and go through `inline_text`; the fixed lines are ready Markdown and are
    // copied as they are.
    if (in.partial)
        out += "- Scan mode: " + inline_text(in.mode) +
               " — partial scan, run `--mode full` for complete analysis\n";
    for (const std::string& caveat : in.plan.caveats)
        out += "- " + inline_text(caveat) + "\n";
    for (const std::string_view line : kFixedCaveats)
        out += std::string(line) + "\n";
    out += "\n";
}

// Must run last, on the finished text: it hashes what `out` holds on entry, and anything appended
// later would not be covered.
void receipt(std::string& out, const DocumentInputs& in, std::string_view generated) {
    // Taken before the first receipt byte is added, since a hash cannot cover itself. To check it,
    // hash the document from its start up to the "## Receipt" heading, including the blank line
    // that ends the caveats.
    const std::string content_hash = blake3::hex_digest(out);
    // The three strings are joined without separators, in this order. The run id goes in raw, not
    // as `inline_text` prints it below, and the content hash goes in as hex text. The census and
    // plan hashes are not part of it.
    const std::string packet_hash =
        blake3::hex_digest(std::string(kReceiptSchema) + in.plan.run_id + content_hash);
    out += "## Receipt\n\n";
    out += "- schema_version: " + std::string(kReceiptSchema) + "\n";
    out += "- run_id: " + inline_text(in.plan.run_id) + "\n";
    out += "- created_at: " + std::string(generated) + "\n";
    out += "- target_root: " + inline_text(in.plan.target_root) + "\n";
    out += "- source_files: file_type_census.json, organization_suggestions.json\n";
    // This hashes JSON produced here from the record in memory, not the bytes of the files named
    // in the line above. It matches such a file only if that holds the same compact form.
    out += "- census_json_hash: " + json_hash(record::to_json(in.census)) + "\n";
    // The plan's bytes are the plan family's: floats with an explicit
    // exponent sign ("1e+16").
    out += "- plan_json_hash: " +
           json_hash(record::to_json(in.plan, json::Style::Compact, json::ExponentSign::Explicit)) +
           "\n";
    out += "- content_hash: " + content_hash + "\n";
    out += "- packet_hash: " + packet_hash + "\n";
}

}  // namespace

// Also forms the profile part of the full document, so a change here alters the content hash of
// that document too. It ends with a blank line, which lets another heading follow directly.
std::string render_tree_markdown(const structure_profile::StructureProfile& profile,
                                 std::string_view target_root) {
    // Trailing slashes go because one is added when the root is printed: "/data//" ends up as
    // "/data/", and a bare "/" shrinks to nothing and prints as "/" again.
    std::string_view root = target_root;
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    std::string out = "## Profile structure (what Zorvin will follow)\n\n";
    // Code spans show a backslash as it is: only line breaks are replaced there.
    out += "**Profile:** `" + code_text(profile.id) + "` — " + inline_text(profile.title) + "\n\n";
    out += "```text\n" + code_text(root) + "/\n";
    // This is a flat list: a nested folder such as "00-inbox/video" is one line with its whole
    // path, and even the last entry gets the same branch sign.
    for (const auto& folder : profile.folders)
        out += "├── " + code_text(folder.path) + "/\n";
    out += "```\n\n### Folder purposes\n\n";
    for (const auto& folder : profile.folders)
        out += "- **`" + code_text(folder.path) + "/`** — " + inline_text(folder.purpose) + "\n";
    out += "\n";
    return out;
}

// Appends every section to one string in reading order. The order matters in two places: the
// template warning must come before the folder paths it warns about, and the receipt must come
// after everything it hashes.
std::string generate_structure_md_with_profile_source(const DocumentInputs& in,
                                                      bool from_user_template) {
    const organize::OrganizationPlan& plan = in.plan;
    // The time comes from the plan and not from a clock read here, so rendering the same plan
    // again does not change the document or its hashes on that account.
    const std::string generated = timefmt::format_rfc3339_offset(plan.created_at);
    // With 3 items preserved in place and 2 blocked, both the tree and the reasons section see 5
    // and show their [preserve] entry; at 0 both leave it out.
    const std::uint64_t preserved = plan.preserve_in_place.size() + plan.blocked_sacred.size();
    // Rebuilt only when the plan has no folder tree of its own, and built once so that the tree
    // and the reasons section render the same nodes.
    const LegacyFolders legacy = plan.structure_plan.empty()
                                     ? build_legacy_folder_tree(plan.suggested_tree)
                                     : LegacyFolders{};
    std::string out;
    header(out, in, generated);
    if (from_user_template)
        out += kUntrustedTemplateWarning;
    out += render_tree_markdown(in.profile, plan.target_root);
    census_section(out, in.census);
    tree_section(out, plan, legacy, preserved);
    reasons_section(out, plan, legacy, preserved);
    project_groups(out, plan.suggested_tree);
    location_groups(out, plan.suggested_tree, "Media", "Media Groups",
                    "Media clusters by type + date range, citing dominant extension + temporal "
                    "range.");
    location_groups(out, plan.suggested_tree, "Archive", "Archive Groups",
                    "Projects inactive >90 days, citing last-modified timestamps.");
    item_table(out, plan.cleanup_candidates, "Cleanup Candidates",
               "Cache + DerivedOutput + SystemArtifact — safe to review for deletion.",
               "| Path | Size | Reason | Classification |",
               "|------|------|--------|----------------|", [](const organize::CleanupItem& i) {
                   return row({inline_text(i.path), std::to_string(i.bytes), inline_text(i.reason),
                               inline_text(i.classification)});
               });
    item_table(
        out, plan.review_required, "Review-Required Candidates",
        "SensitiveSuspected — must be manually reviewed.", "| Path | Size | Why Flagged |",
        "|------|------|-------------|", [](const organize::ReviewItem& i) {
            return row({inline_text(i.path), std::to_string(i.bytes), inline_text(i.reason)});
        });
    item_table(out, plan.blocked_sacred, "Sacred / No-Touch Paths",
               "SecuritySensitive + sacred-flagged — blocked at policy level.",
               "| Path | Classification | Blocked Reason |",
               "|------|----------------|----------------|", [](const organize::BlockedItem& i) {
                   return row({inline_text(i.path), inline_text(i.classification),
                               inline_text(i.blocked_reason)});
               });
    item_table(out, plan.unknown_items, "Unknowns", "Files the classifier couldn't label.",
               "| Path | Size | Notes |", "|------|------|-------|",
               [](const organize::UnknownItem& i) {
                   return row({inline_text(i.path), std::to_string(i.bytes), inline_text(i.notes)});
               });
    model_section(out, plan.suggested_tree);
    checklist_and_caveats(out, in);
    receipt(out, in, generated);
    return out;
}

// Passes false, so the document carries no template warning. For a profile that came from a user's
// template file, call the other function with true.
std::string generate_structure_md_with_profile(const DocumentInputs& inputs) {
    return generate_structure_md_with_profile_source(inputs, false);
}

}  // namespace zorvin::structure_md
