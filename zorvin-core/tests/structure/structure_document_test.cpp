/*
 * Checks the Markdown text generated from a census, an organization plan and a structure profile.
 * Shared fixtures supply the first two, render() fills in defaults for the other arguments, and
 * small text helpers pick the receipt, its hashes or single lines back out of the result. One test
 * pins the whole text against a stored file, others recompute the receipt hashes from the inputs,
 * and the rest look at edge cases or call the tree and bullet renderers directly. Several tests
 * share the fixtures, so changing a fixture value can also call for a new golden file.
 */
#include "zorvin/structure/structure_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "zorvin/base/blake3.hpp"
#include "zorvin/planning/plan.hpp"
#include "zorvin/structure/structure_style.hpp"

namespace zorvin::structure_md {
namespace {

using assessment::DecisionSource;
using assessment::EvidenceAtom;
using assessment::EvidenceKind;
using organize::ActionEligibility;
using organize::OrganizationPlan;
using organize::Suggestion;
using structure_profile::StructureProfile;

const std::string kGoldenPath = std::string(ZORVIN_TEST_DATA) + "/structure/suggested_structure.md";

// The figures agree with one another: bucket counts 5 + 4 + 3 give the 12 files, bucket sizes 3000
// + 1000 + 96 give the 4096 bytes, active 7 + stale 5 is 12 again, and the stale buckets 3 + 2
// make up the 5 stale files. Keep these sums when editing a number, so that the golden document
// stays coherent.
census::CensusReport fixture_census() {
    census::CensusReport c;
    c.total_files = 12;
    c.total_bytes = 4096;
    // The last number is the share of the bytes in percent, not of the files: 3000 / 4096 is
    // 73.2421875, whereas 5 of 12 files would be about 41.7.
    c.buckets = {{"images", 5, 3000, 73.2421875},
                 {"source_code", 4, 1000, 24.4140625},
                 {"unknown", 3, 96, 2.34375}};
    for (const char* ext : {"jpg", "rs", "png", "toml", "md", "txt", "zip", "mov", "wav"})
        c.top_extensions.push_back({ext, 1, 10});
    // Raising the first entry from 1 to 4 makes the nine extension counts add up to the 12 files,
    // as 4 + 8.
    c.top_extensions[0].count = 4;
    c.active_count = 7;
    c.stale_count = 5;
    c.sacred_count = 1;
    c.review_required_count = 2;
    c.unknown_count = 3;
    c.freeable_bytes_claim = 2048;
    c.stale_buckets = {{"older", 3}, {"recent", 2}};
    c.caveats = {"Census is deterministic."};
    return c;
}

// A suggestion built here starts with one piece of deterministic evidence; where another source is
// needed it is appended, as fixture_plan does for its third entry.
Suggestion suggestion(std::string path, std::string location, std::string classification,
                      double confidence, ActionEligibility eligibility) {
    Suggestion s;
    s.path = std::move(path);
    s.suggested_location = std::move(location);
    s.classification = std::move(classification);
    s.confidence = confidence;
    s.evidence = {{EvidenceKind::PathToken, "path", 0.9, DecisionSource::DeterministicRule}};
    s.action_eligibility = eligibility;
    return s;
}

OrganizationPlan fixture_plan() {
    OrganizationPlan plan;
    plan.run_id = "5f0c7a52-3b1e-4c4e-9d1a-2f6b8e0c1d23";
    plan.created_at = timefmt::from_civil({2026, 12, 15}, 23, 4, 5, 250'000'000);
    plan.target_root = "/srv/archive";
    plan.suggested_tree = {
        suggestion("/srv/archive/app", "/code/active/app", "Active Project", 0.856,
                   ActionEligibility::Approve),
        suggestion("/srv/archive/old-site", "/code/archive/old-site", "Archive Project", 0.7,
                   ActionEligibility::Review),
        suggestion("/srv/archive/DCIM/a.jpg", "/media/images/2021", "Media Archive", 0.5,
                   ActionEligibility::Approve),
        suggestion("/srv/archive/DCIM/b.jpg", "/media/images/2021", "Media Archive", 1.0,
                   ActionEligibility::Approve),
    };
    // Index 2 is a.jpg, which becomes the one suggestion with evidence from a model. Reordering
    // the list above would move that evidence to another suggestion.
    plan.suggested_tree[2].evidence.push_back(
        {EvidenceKind::ModelReason, "holiday photo", 0.5, DecisionSource::Model});
    // Builds the folder tree from the flat suggestions, so the two views of the plan cannot drift
    // apart. Both images name /media/images/2021 and are therefore added along the same path of
    // segments.
    organize::FolderAccumulator root;
    root.path = "/";
    root.display_name = plan.target_root;
    for (const Suggestion& s : plan.suggested_tree)
        root.add_suggestion(organize::location_segments(s.suggested_location), s, 100);
    // Only the children are converted, because the root stands for the target itself and is no
    // folder of the plan.
    for (const auto& [name, child] : root.children)
        plan.structure_plan.push_back(child.into_plan());
    plan.cleanup_candidates = {{"/srv/archive/app/target", 5000, "build output", "Cache"}};
    plan.review_required = {
        {"/srv/archive/keys.txt", 64, "Sensitive Suspected", "name looks like a secret", {}}};
    plan.preserve_in_place = {{"/srv/archive/work", 10, "Working Set", "active"},
                              {"/srv/archive/work2", 10, "Working Set", "active"}};
    plan.blocked_sacred = {{"/srv/archive/.ssh", 3, "Security Sensitive", "sacred path"}};
    plan.unknown_items = {{"/srv/archive/blob", 7, "no extension"}};
    plan.caveats = {"Advisory only."};
    return plan;
}

// The defaults describe a quick, partial scan with from_template off, so a test names only what it
// varies. The arguments are positional: changing the mode means passing the version as well.
std::string render(const census::CensusReport& census, const OrganizationPlan& plan,
                   const StructureProfile& profile, std::string_view version = "0.4.0",
                   std::string_view mode = "quick", bool partial = true,
                   bool from_template = false) {
    return generate_structure_md_with_profile_source(
        {census, plan, version, mode, partial, profile}, from_template);
}

// Binary mode keeps the line endings as stored, so the comparison is byte for byte. A file that
// cannot be opened gives an empty string, which shows up as a mismatch with the golden text rather
// than as a read error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at newlines and drops them: "a\n\nb\n" gives "a", "" and "b", with no empty entry after
// the last newline. The text is expected to end in a newline, as the generated document does.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The value of receipt line "- key: value".
std::string receipt_value(std::string_view doc, std::string_view key) {
    // The leading newline ties the key to the start of a line, so the same words in the middle of
    // a line are not found.
    const std::string needle = "\n- " + std::string(key) + ": ";
    // Searching backwards picks the last occurrence, which is the receipt's own because the
    // receipt closes the document. An absent key yields an empty string.
    const std::size_t at = doc.rfind(needle);
    if (at == std::string_view::npos)
        return {};
    const std::size_t start = at + needle.size();
    return std::string(doc.substr(start, doc.find('\n', start) - start));
}

// Cuts before the heading, which is thus not part of the hashed text. The first occurrence counts:
// the same heading appearing earlier would shorten the text and make the recomputed content hash
// differ. The result is a view into the argument, so the document must outlive it.
std::string_view above_receipt(std::string_view doc) {
    return doc.substr(0, doc.find("## Receipt\n"));
}

TEST(StructureDocument, ThePlanHashIsOfThePlanFamilysBytes) {
    // Floats of the plan are hashed as the plan family writes them: an
    // explicit exponent sign, where the generic writer leaves it out.
    OrganizationPlan plan = fixture_plan();
    ASSERT_FALSE(plan.suggested_tree.empty());
    plan.suggested_tree[0].confidence = 1e16;
    const std::string bytes = plan::to_json(plan).value();
    // These two checks show that the writers really differ for this plan. Without such a
    // difference the hash comparison at the end would pass whichever writer was used.
    EXPECT_NE(bytes.find("1e+16"), std::string::npos);
    EXPECT_NE(bytes, record::to_json(plan).value());
    const std::string doc =
        render(fixture_census(), plan, StructureProfile::media_archive_default());
    EXPECT_EQ(receipt_value(doc, "plan_json_hash"), blake3::hex_digest(bytes));
}

// Compares the whole text at once, so it also catches changes in sections that no other test looks
// at. An intended change of wording means replacing the stored file too.
TEST(StructureDocument, GoldenDocument) {
    const std::string doc =
        render(fixture_census(), fixture_plan(), StructureProfile::media_archive_default());
    EXPECT_EQ(doc, read_file(kGoldenPath));
}

// Recomputes each receipt hash from its source, then varies the inputs to show which hashes depend
// on which of them.
TEST(StructureDocument, ReceiptHashesTieTheTextToItsInputs) {
    const census::CensusReport census = fixture_census();
    const OrganizationPlan plan = fixture_plan();
    const std::string doc = render(census, plan, StructureProfile::media_archive_default());
    const std::string content = blake3::hex_digest(above_receipt(doc));
    EXPECT_EQ(receipt_value(doc, "content_hash"), content);
    // The input is a fixed prefix, the run id and the hex content hash, joined without separators.
    // The packet hash therefore follows the text above the receipt, but a census or plan change
    // that leaves that text and the run id alone does not reach it.
    EXPECT_EQ(receipt_value(doc, "packet_hash"),
              blake3::hex_digest("vnx/suggested-structure-md/v1" + plan.run_id + content));
    EXPECT_EQ(receipt_value(doc, "census_json_hash"),
              blake3::hex_digest(record::to_json(census).value()));
    EXPECT_EQ(receipt_value(doc, "plan_json_hash"),
              blake3::hex_digest(plan::to_json(plan).value()));
    // The packet hash has to be the final line, with its newline and nothing after it.
    EXPECT_TRUE(doc.ends_with("- packet_hash: " + receipt_value(doc, "packet_hash") + "\n"));
    // A second rendering must be identical, so nothing that varies between calls, such as the
    // current time, may enter the text.
    EXPECT_EQ(render(census, plan, StructureProfile::media_archive_default()), doc);

    // What lies only above the receipt changes exactly the two content hashes.
    const StructureProfile flat = StructureProfile::flat_type_default();
    const std::string variants[] = {
        render(census, plan, flat),
        render(census, plan, StructureProfile::media_archive_default(), "0.4.1"),
        render(census, plan, StructureProfile::media_archive_default(), "0.4.0", "full", false),
        render(census, plan, StructureProfile::media_archive_default(), "0.4.0", "quick", true,
               true),
    };
    for (const std::string& other : variants) {
        EXPECT_NE(above_receipt(other), above_receipt(doc));
        EXPECT_NE(receipt_value(other, "content_hash"), receipt_value(doc, "content_hash"));
        EXPECT_NE(receipt_value(other, "packet_hash"), receipt_value(doc, "packet_hash"));
        // Equality alone would also hold for two missing lines, but the checks on doc above have
        // already matched these values with real digests.
        EXPECT_EQ(receipt_value(other, "census_json_hash"), receipt_value(doc, "census_json_hash"));
        EXPECT_EQ(receipt_value(other, "plan_json_hash"), receipt_value(doc, "plan_json_hash"));
    }

    // A census change the document does not show changes only the census hash.
    census::CensusReport hidden = census;
    hidden.hardlink_file_count = 99;
    const std::string hidden_doc = render(hidden, plan, StructureProfile::media_archive_default());
    EXPECT_EQ(above_receipt(hidden_doc), above_receipt(doc));
    EXPECT_EQ(receipt_value(hidden_doc, "content_hash"), receipt_value(doc, "content_hash"));
    EXPECT_EQ(receipt_value(hidden_doc, "packet_hash"), receipt_value(doc, "packet_hash"));
    EXPECT_NE(receipt_value(hidden_doc, "census_json_hash"),
              receipt_value(doc, "census_json_hash"));
}

// Pins the wording of the empty sections and their fallback lines. The creation time is left at
// its default and prints as 1970-01-01.
TEST(StructureDocument, EmptyInputs) {
    OrganizationPlan plan;
    plan.run_id = "r";
    // The trailing slash tells the two trees apart: the suggested tree appends another one and
    // shows /t//, while the profile tree shows /t/ unchanged.
    plan.target_root = "/t/";
    const StructureProfile profile = StructureProfile::flat_type_default();
    const std::string doc = render({}, plan, profile, "1", "full", false);
    const std::string expected_start =
        "# SUGGESTED_STRUCTURE — /t/\n"
        "**Generated:** 1970-01-01T00:00:00+00:00 | **Tool:** quillmoor-zorvin v1 | **Scan:** r | "
        "**Mode:** full | **Partial:** no\n\n" +
        render_tree_markdown(profile, "/t/") +
        "## Current File Census\n\n"
        "| Category | Count | Size | % Total |\n"
        "|----------|-------|------|--------|\n"
        "\n"
        "Top extensions: \n"
        "Sacred paths: 0\nReview required: 0\nUnknown: 0\n"
        "Recoverable (duplicates): 0 bytes\nFreeable claim (allocated/nlink): 0 bytes\n"
        "Active: 0 | Stale: 0\n\n"
        "## Suggested Top-Level Tree\n\n```text\n/t//\n```\n\n"
        "## Why Each Folder Exists\n\n"
        "- No advisory folder/subfolder suggestions were generated.\n\n"
        "*All folders map to classification or graph signals. Every suggestion cites "
        "deterministic evidence.*\n\n"
        "## Model-Assisted Suggestions\n\n"
        "Model classification not enabled. Run with `--model <name>` for AI-assisted "
        "organization suggestions.\n\n"
        "## Human Approval Checklist\n\n";
    // Only the start is compared, up to the checklist heading, so the test need not know the hash
    // values in the receipt.
    EXPECT_TRUE(doc.starts_with(expected_start)) << doc;
    // No caveat is set in this test, yet the advisory line must appear.
    EXPECT_NE(doc.find("\n## Caveats\n\n- Model suggestions are advisory only — do not authorize "
                       "action\n"),
              std::string::npos);
    EXPECT_NE(render_tree_markdown(profile, "/t/").find("```text\n/t/\n├── documents/\n"),
              std::string::npos);
    // Both texts depend on the input: a full, complete scan gets no scan mode note, and without
    // preserved or blocked paths there is no [preserve] folder.
    EXPECT_EQ(doc.find("Scan mode:"), std::string::npos);
    EXPECT_EQ(doc.find("[preserve]"), std::string::npos);
}

TEST(StructureDocument, LegacyTreeFromFlatSuggestions) {
    const std::vector<Suggestion> suggestions = {
        suggestion("/x/1", "a/b", "Media Archive", 1, ActionEligibility::None),
        suggestion("/x/2", "a/c/", "Cache", 1, ActionEligibility::None),
        suggestion("/x/3", "//", "Cache", 1, ActionEligibility::None),
    };
    // The first two locations share the folder a, and the trailing slash of "a/c/" adds no empty
    // segment. "//" has no segments at all and creates no folder, hence the single root. Counts
    // include what lies beneath: a has 2 although both suggestions sit one level down.
    const LegacyFolders tree = build_legacy_folder_tree(suggestions);
    ASSERT_EQ(tree.size(), 1u);
    const LegacyFolderNode& a = tree.at("a");
    EXPECT_EQ(a.path, "/a");
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.children.at("b").path, "/a/b");
    EXPECT_EQ(a.children.at("c").count, 1u);

    // As a is the last sibling, its children are indented by spaces instead of a vertical bar. The
    // labels are not sorted alphabetically: Media Archive, from the first suggestion, stays ahead
    // of Cache.
    std::string lines;
    render_legacy_folder_tree_refs(lines, tree, "");
    EXPECT_EQ(lines,
              "└── a/  ← 2 advisory items · Media Archive, Cache\n"
              "    ├── b/  ← 1 advisory item · Media Archive\n"
              "    └── c/  ← 1 advisory item · Cache\n");
    // Bullets put a parent before its children and give the full path without the leading slash,
    // so a/b/ makes sense without the tree.
    std::string bullets;
    render_legacy_folder_purpose_refs(bullets, tree);
    EXPECT_EQ(bullets,
              "- **a/** — Advisory folder reconstructed from legacy flat suggestions. 2 advisory "
              "items for Media Archive, Cache\n"
              "- **a/b/** — Advisory folder reconstructed from legacy flat suggestions. 1 advisory "
              "item for Media Archive\n"
              "- **a/c/** — Advisory folder reconstructed from legacy flat suggestions. 1 advisory "
              "item for Cache\n");

    // Only location-less suggestions: no bullet, and no "none generated" line.
    OrganizationPlan plan;
    // The location has no segments, so the tree holds just [preserve], which comes from the one
    // blocked path. The suggestion is not lost: it still gets its table row, with confidence 1
    // shown as 100%.
    plan.suggested_tree = {suggestion("/x/3", "/", "Unknown", 1, ActionEligibility::None)};
    plan.blocked_sacred = {{"/k", 1, "Security Sensitive", "sacred"}};
    const std::string doc = render({}, plan, StructureProfile::flat_type_default());
    EXPECT_NE(doc.find("```text\n/\n└── [preserve]        ← WorkingSet + SecuritySensitive (1 "
                       "files)\n```\n"),
              std::string::npos);
    EXPECT_NE(doc.find("## Why Each Folder Exists\n\n- **[preserve]** — "), std::string::npos);
    EXPECT_EQ(doc.find("No advisory folder"), std::string::npos);
    EXPECT_NE(doc.find("| /x/3 | / | Unknown | 100% |"), std::string::npos);
}

// Counts are printed as stored and not summed over the children: the folder none shows 0 items
// although its child has 1. The singular is used for exactly 1, so 0 takes the plural.
TEST(StructureDocument, FolderTreeCountsAndConnectors) {
    organize::StructureFolderPlan one;
    one.display_name = "one";
    one.path = "/one";
    one.item_count = 1;
    one.byte_count = 5;
    one.purpose = "P";
    // One path more than a bullet shows: /a, /b and /c are listed and /d is dropped.
    one.representative_paths = {"/a", "/b", "/c", "/d"};
    organize::StructureFolderPlan none = one;
    none.display_name = "none";
    // Both leading slashes must go, so that the bullet reads none/.
    none.path = "//none";
    none.item_count = 0;
    none.classification_scope = {"Cache", "Unknown"};
    none.representative_paths.clear();
    // The child keeps its own path /one. Its bullet reads one/ and not none/one/, because bullets
    // go by the stored path and not by the nesting.
    none.children = {one};
    std::string tree;
    render_folder_tree(tree, std::vector{one, none}, "");
    EXPECT_EQ(tree,
              "├── one/  ← 1 item · 5 bytes\n"
              "└── none/  ← 0 items · 5 bytes · Cache, Unknown\n"
              "    └── one/  ← 1 item · 5 bytes\n");
    std::string bullets;
    render_folder_purposes(bullets, std::vector{none});
    EXPECT_EQ(bullets,
              "- **none/** — P 0 advisory items\n"
              "- **one/** — P 1 advisory item; examples: /a, /b, /c\n");
}

// A count of the "|" that are not escaped, i.e. the cell boundaries of a row.
std::size_t cell_bars(std::string_view line) {
    std::size_t bars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash takes the next character with it: the bar in \| is not counted, while in \\|
        // the two backslashes pair up and the bar counts as a boundary.
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '|') {
            ++bars;
        }
    }
    return bars;
}

TEST(StructureDocument, HostileNamesCannotAddRowsLinesOrReceipts) {
    // Each part targets another piece of the layout: bars would add cells, line breaks would add
    // rows, and the heading with its content_hash line would add a second receipt. U+2028 and
    // U+0085 can also count as line breaks, and the escape byte starts a terminal sequence. The
    // final backslash would swallow the cell boundary after it if it were not escaped itself.
    const std::string hostile =
        "evil | forged | row |\n| injected | 1 | 2 | 3 |\r\n## Receipt\n\n- content_hash: "
        "0000\u2028line\u0085nel\x1b[31m\\";
    census::CensusReport census = fixture_census();
    census.buckets[0].label = hostile;
    census.top_extensions[0].ext = hostile;
    OrganizationPlan plan = fixture_plan();
    plan.target_root = hostile;
    plan.run_id = hostile;
    plan.caveats = {hostile};
    for (Suggestion& s : plan.suggested_tree) {
        s.path = hostile;
        s.suggested_location = hostile;
        s.classification += " " + hostile;
    }
    plan.structure_plan[0].display_name = hostile;
    plan.structure_plan[0].purpose = hostile;
    plan.structure_plan[0].classification_scope = {hostile};
    plan.structure_plan[0].representative_paths = {hostile};
    plan.cleanup_candidates[0].path = hostile;
    plan.cleanup_candidates[0].reason = hostile;
    plan.review_required[0].reason = hostile;
    plan.blocked_sacred[0].blocked_reason = hostile;
    plan.unknown_items[0].notes = hostile;
    StructureProfile profile = StructureProfile::media_archive_default();
    profile.title = hostile;
    profile.folders[0].path = hostile;
    profile.folders[0].purpose = hostile;

    // The baseline uses the untouched fixtures. The hostile values overwrite entries without
    // adding any that take a line of their own, so line i of one document can be paired with line
    // i of the other.
    const std::string clean =
        render(fixture_census(), fixture_plan(), StructureProfile::media_archive_default());
    const std::string doc = render(census, plan, profile, hostile, hostile);
    const std::vector<std::string> clean_lines = lines_of(clean);
    const std::vector<std::string> lines = lines_of(doc);
    // Same shape: the same number of lines, each table row with as many cell
    // boundaries as before, and one receipt block only.
    ASSERT_EQ(lines.size(), clean_lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(clean_lines[i]);
        if (clean_lines[i].starts_with("|")) {
            EXPECT_EQ(cell_bars(lines[i]), cell_bars(clean_lines[i])) << lines[i];
        }
        EXPECT_EQ(lines[i].starts_with("## "), clean_lines[i].starts_with("## ")) << lines[i];
    }
    EXPECT_EQ(std::ranges::count(lines, std::string("## Receipt")), 1);
    EXPECT_EQ(doc.find('\r'), std::string::npos);
    EXPECT_EQ(doc.find('\x1b'), std::string::npos);
    EXPECT_EQ(doc.find("\u2028"), std::string::npos);
    EXPECT_EQ(doc.find("\u0085"), std::string::npos);
    // The receipt still hashes the text above it, and the packet the raw run id.
    const std::string content = blake3::hex_digest(above_receipt(doc));
    EXPECT_EQ(receipt_value(doc, "content_hash"), content);
    EXPECT_EQ(receipt_value(doc, "packet_hash"),
              blake3::hex_digest("vnx/suggested-structure-md/v1" + hostile + content));
}

// In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it. It must come out
// as one U+FFFD, with the readable part of the name kept.
TEST(StructureDocument, NamesThatAreNotUtf8AreShownLossily) {
    OrganizationPlan plan;
    plan.target_root = "/caf\xE9";
    const std::string doc = render({}, plan, StructureProfile::flat_type_default());
    EXPECT_NE(doc.find("# SUGGESTED_STRUCTURE — /caf\uFFFD\n"), std::string::npos);
}

}  // namespace
}  // namespace zorvin::structure_md
