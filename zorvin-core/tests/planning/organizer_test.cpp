// The organiser: one outcome per node in rule order, the location rules, the
// soft type pack of loose files, the counters, caveats and folder tree.
#include "zorvin/planning/organizer.hpp"

#include <gtest/gtest.h>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/record.hpp"

namespace zorvin::organize {
namespace {

using classifier::Classification;
using structure_profile::StructureProfile;

// Scan root handed to the organiser and used as the volume id of the nodes built below. Suggested
// locations are worked out relative to it, so /scan/app/src/main.rs keeps app/src as its folder
// part.
constexpr std::string_view kRoot = "/scan";
// One day in seconds, the unit in which the thirty-day working-set window is laid out below.
constexpr std::int64_t kDay = 86'400;

// Compared word for word with the plan. This text and the next one close the caveat list whatever
// was found, and an empty scan yields just these two.
const std::string kModelCaveat =
    "Deterministic recommendations only. Model classification not enabled. Run with --model "
    "<name> for AI-assisted organization suggestions.";
const std::string kNoMoveCaveat =
    "All suggestions require human review before any file operation. No files are moved or "
    "deleted by this plan.";

// Default modification time. It lies far outside the thirty-day window, which is measured against
// the real clock, so archive files are not turned into working-set files by accident. It also
// supplies the year folder in results such as /media/images/2021.
const timefmt::UtcInstant k2021 = timefmt::from_civil({2021, 7, 4}, 10, 0, 0);

// Builds the assessment a node carries. Passing nullopt leaves the node with no assessment at all,
// which is a different input from an assessment of Classification::Unknown; the tests feed both
// and expect the same unknown outcome.
std::optional<assessment::NodeAssessment> assessed(std::optional<Classification> c) {
    if (!c)
        return std::nullopt;
    assessment::NodeAssessment a;
    a.classification = *c;
    a.classification_confidence = 0.8;
    // The evidence does not depend on the classification, so a test can call this function again
    // with whatever value it likes and compare the result with the evidence copied into a plan
    // item.
    a.evidence = {{assessment::EvidenceKind::StructureSignal, "signal", 0.6,
                   assessment::DecisionSource::DeterministicRule}};
    return a;
}

// Builds a file node in memory; nothing has to exist on disk. The sacred flag keeps its default,
// so a test that needs a protected file sets it on the returned node.
graph::FileNode file(std::string path, std::optional<Classification> c,
                     timefmt::UtcInstant modified = k2021, std::uint64_t size = 100) {
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.path = path;
    node.size = size;
    node.allocated_size = size;
    node.modified_at = modified;
    // Taken from the path just stored, so the extension and the path cannot disagree in a test
    // row.
    node.extension = paths::extension(node.path);
    node.assessment = assessed(c);
    node.volume_id = graph::VolumeId{std::string(kRoot)};
    return node;
}

// Builds a directory node. The total size matters to the plan summary, which counts a suggested
// project folder by this value rather than by the files inside it.
graph::DirectoryNode dir(std::string path, std::optional<Classification> c,
                         std::uint64_t total = 1000) {
    graph::DirectoryNode node;
    node.id = graph::new_node_id();
    node.path = path;
    node.total_size = total;
    node.assessment = assessed(c);
    node.volume_id = graph::VolumeId{std::string(kRoot)};
    return node;
}

// Runs the organiser with an empty census and the fixed root. The default profile has the soft
// type pack active, so a test that wants the classification rules alone must pass an empty profile
// instead.
OrganizationPlan organize(
    const std::vector<graph::FileNode>& files, const std::vector<graph::DirectoryNode>& dirs = {},
    const StructureProfile& profile = StructureProfile::media_archive_default()) {
    return generate_organization_plan_with_profile(files, dirs, census::CensusReport{}, kRoot,
                                                   profile);
}

// Gives the serialised spelling of the value, so expected outcomes use the same word as the
// written plan. The JSON form is a quoted string: dropping the first and last character turns
// "approve" with its quotes, nine characters, into the bare seven.
std::string eligibility_name(ActionEligibility e) {
    const std::string quoted = record::to_json(e).value();
    return quoted.substr(1, quoted.size() - 2);
}

// Where a path ended up: "suggest <location> <eligibility>", "cleanup <reason>",
// "review <reason>", "preserve <reason>", "blocked <reason>", "unknown <notes>",
// each with the item's classification.
std::string outcome_of(const OrganizationPlan& plan, const std::string& path) {
    // Collects the matches from all six lists instead of stopping at the first. A path placed
    // twice then shows up as two outcomes joined by AND and fails a comparison that expects one.
    std::string found;
    const auto add = [&](std::string text) {
        if (!found.empty())
            found += " AND ";
        found += text;
    };
    for (const Suggestion& s : plan.suggested_tree)
        if (s.path == path)
            add("suggest " + s.suggested_location + " " + eligibility_name(s.action_eligibility) +
                " [" + s.classification + "]");
    for (const CleanupItem& i : plan.cleanup_candidates)
        if (i.path == path)
            add("cleanup " + i.reason + " [" + i.classification + "]");
    for (const ReviewItem& i : plan.review_required)
        if (i.path == path)
            add("review " + i.reason + " [" + i.classification + "]");
    for (const PreserveItem& i : plan.preserve_in_place)
        if (i.path == path)
            add("preserve " + i.reason + " [" + i.classification + "]");
    for (const BlockedItem& i : plan.blocked_sacred)
        if (i.path == path)
            add("blocked " + i.blocked_reason + " [" + i.classification + "]");
    // Unknown items contribute their notes alone, with no classification in brackets.
    for (const UnknownItem& i : plan.unknown_items)
        if (i.path == path)
            add("unknown " + i.notes);
    // A path found in none of the lists reads "nothing", which lets a table row state that a node
    // was deliberately left out of the plan.
    return found.empty() ? "nothing" : found;
}

// Several rows satisfy more than one rule, so their expected outcome shows which rule is tried
// first: protection, then the operator's own numbered folders, then metadata file names, and after
// those the classification.
TEST(Organizer, FileOutcomesInRuleOrder) {
    // Matches three rules at once: it is sacred, has a metadata file name and is classified as an
    // active project. The sacred rule has to win.
    graph::FileNode sacred_lint = file("/scan/a/.DS_Store", Classification::ActiveProject);
    sacred_lint.is_sacred = true;
    struct Row {
        graph::FileNode node;
        std::string outcome;
    };
    // For project, backup and mirror files the location is a base folder plus the parent path
    // below the root: /scan/old/lib.c gives /code/archive and old. A file directly in the root
    // adds nothing, so /scan/top.rs ends at /code/active with no trailing slash. Media files
    // ignore their folder and use the kind of extension and the year modified, so
    // /scan/pics/IMG.JPG becomes /media/images/2021.
    const std::vector<Row> rows{
        {sacred_lint,
         "blocked Sacred path — policy overrides all classifications [Active Project]"},
        {file("/scan/01-Clients/x.doc", Classification::ActiveProject),
         "preserve Operator taxonomy path (NN-Name or archive bucket) — do not re-slice "
         "[Active Project]"},
        {file("/scan/a/.DS_Store", Classification::ActiveProject),
         "cleanup OS metadata lint (.DS_Store / AppleDouble ._* / Thumbs.db) — regenerable, safe "
         "to review for deletion [System Artifact]"},
        {file("/scan/a/._clip.mov", Classification::MediaArchive),
         "cleanup OS metadata lint (.DS_Store / AppleDouble ._* / Thumbs.db) — regenerable, safe "
         "to review for deletion [System Artifact]"},
        // Case-sensitive, and "._" alone is too short to be AppleDouble.
        {file("/scan/b/thumbs.db", Classification::Unknown),
         "unknown Unable to classify — requires human review"},
        {file("/scan/c/._", Classification::Unknown),
         "unknown Unable to classify — requires human review"},
        {file("/scan/app/src/main.rs", Classification::ActiveProject),
         "suggest /code/active/app/src approve [Active Project]"},
        {file("/scan/top.rs", Classification::ActiveProject),
         "suggest /code/active approve [Active Project]"},
        {file("/scan/old/lib.c", Classification::ArchiveProject),
         "suggest /code/archive/old review [Archive Project]"},
        {file("/scan/m.txt", Classification::MigrationArtifact),
         "suggest /migration-review/migration-artifacts review [Migration Artifact]"},
        {file("/scan/Old Mac/Docs/m.txt", Classification::MigrationArtifact),
         "suggest /migration-review/Old-Mac/Docs review [Migration Artifact]"},
        {file("/scan/bk/2020/x.tar", Classification::BackupSnapshot),
         "suggest /backups/bk/2020 review [Backup Snapshot]"},
        {file("/scan/x.tar", Classification::BackupSnapshot),
         "suggest /backups review [Backup Snapshot]"},
        {file("/scan/mirror/x.img", Classification::SnapshotMirror),
         "suggest /backups/mirrors/mirror review [Snapshot Mirror]"},
        {file("/scan/pics/IMG.JPG", Classification::MediaArchive),
         "suggest /media/images/2021 approve [Media Archive]"},
        {file("/scan/film/a.mkv", Classification::MediaArchive),
         "suggest /media/video/2021 approve [Media Archive]"},
        {file("/scan/pics/README", Classification::MediaArchive),
         "suggest /media/other/2021 approve [Media Archive]"},
        {file("/scan/build/out.o", Classification::DerivedOutput),
         "cleanup Build artifact / generated file — safe to review for deletion [Derived Output]"},
        {file("/scan/in/new.pdf", Classification::StagingIntake),
         "suggest /inbox/review review [Staging Intake]"},
        {file("/scan/ref/x.pdf", Classification::ReferenceExport),
         "preserve Classification 'Reference Export' has no move action — preserving in place "
         "[Reference Export]"},
        {file("/scan/w/x.txt", Classification::WorkingSet),
         "preserve Active file — modified within 30 days [Working Set]"},
        {file("/scan/.cache/x", Classification::Cache),
         "cleanup Cache directory — safe to review for deletion [Cache]"},
        {file("/scan/k/id_rsa", Classification::SecuritySensitive),
         "blocked Security-sensitive — never suggested for any action [Security Sensitive]"},
        {file("/scan/k/tax.pdf", Classification::SensitiveSuspected),
         "review Suspected sensitive — must be manually reviewed [Sensitive Suspected]"},
        {file("/scan/s/x.sys", Classification::SystemArtifact),
         "cleanup System artifact (.DS_Store, thumbs.db etc.) — safe to remove [System Artifact]"},
        {file("/scan/u/x.bin", std::nullopt), "unknown Unable to classify — requires human review"},
    };
    // Nodes keep the order of the rows. The checks by position further down rely on this, so
    // inserting a row near the top can shift them.
    std::vector<graph::FileNode> nodes;
    for (const Row& row : rows)
        nodes.push_back(row.node);
    // An empty profile places nothing, so the soft pack stays out of the way.
    StructureProfile none;
    none.id = "none";
    const OrganizationPlan plan = organize(nodes, {}, none);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].node.path.string());
        // Duplicated paths (the sacred and the plain .DS_Store) are told
        // apart by their position among the items.
        if (i == 0) {
            EXPECT_EQ(plan.blocked_sacred.front().blocked_reason,
                      "Sacred path — policy overrides all classifications");
            continue;
        }
        // This row has the same path as row 0, so a lookup by path would return the cleanup and
        // the blocked outcome joined together and could not equal either row's text.
        if (i == 2)
            continue;
        EXPECT_EQ(outcome_of(plan, rows[i].node.path.string()), rows[i].outcome);
    }
    // The counters overlap and do not add up to the number of files. The sacred file is counted as
    // deterministic and as a sacred override, and the unknown files as deterministic and as
    // fallback.
    const DecisionSources& counts = plan.decision_sources;
    EXPECT_EQ(counts.deterministic, rows.size());
    // The security-sensitive key file is also blocked, but by its classification, so it does not
    // raise this count.
    EXPECT_EQ(counts.sacred_override, 1u);
    // The three are thumbs.db, the file named "._" and x.bin, which has no assessment.
    EXPECT_EQ(counts.unknown_fallback, 3u);
    EXPECT_EQ(counts.model, 0u);
    // Eight rows before this one produce suggestions: two active project files, one archive, two
    // migration, two backup and one mirror. That puts the image at index 8, and the path check
    // guards the position before the other fields are read.
    const Suggestion& media = plan.suggested_tree[8];
    ASSERT_EQ(media.path, "/scan/pics/IMG.JPG");
    EXPECT_EQ(media.confidence, 0.8);
    EXPECT_EQ(media.evidence, assessed(Classification::MediaArchive)->evidence);
    EXPECT_FALSE(media.blocked_reason.has_value());
    // The single review item is tax.pdf, which is not a cache file. The comparison still holds
    // because assessed() gives the same evidence for every classification.
    EXPECT_EQ(plan.review_required.front().evidence, assessed(Classification::Cache)->evidence);
}

// The organiser takes no clock argument, so the file times have to be set relative to the current
// time, on both sides of the thirty-day limit.
TEST(Organizer, ArchiveFilesTouchedWithinThirtyDaysStayAsWorkingSet) {
    const timefmt::UtcInstant now = timefmt::now();
    // Sixty seconds short of thirty days, an age of 2,591,940 seconds. The margin covers the time
    // between this clock reading and the organiser's own; without it the file could age out of the
    // window while the test runs.
    const timefmt::UtcInstant inside{now.seconds - 30 * kDay + 60, 0};
    // One second past the limit is enough here, because the file can only grow older before the
    // organiser looks at it.
    const timefmt::UtcInstant outside{now.seconds - 30 * kDay - 1, 0};
    const OrganizationPlan plan =
        organize({file("/scan/old/recent.c", Classification::ArchiveProject, inside),
                  file("/scan/old/stale.c", Classification::ArchiveProject, outside)});
    EXPECT_EQ(outcome_of(plan, "/scan/old/recent.c"),
              "preserve Active file — modified within 30 days [Working Set]");
    EXPECT_EQ(outcome_of(plan, "/scan/old/stale.c"),
              "suggest /code/archive/old review [Archive Project]");
    // The override is counted and also reported as the first caveat, ahead of the fixed ones.
    EXPECT_EQ(plan.decision_sources.working_set_override, 1u);
    EXPECT_EQ(plan.caveats.front(),
              "1 ArchiveProject file(s) overridden to WorkingSet — modified within 30 days.");
}

// Covers the directory rules. Project directories become single suggestions at their outermost
// root, while a directory of another movable kind, such as the media folder, yields no item of its
// own.
TEST(Organizer, DirectoryOutcomesAndProjectRoots) {
    // Shares its path with an ordinary node in the list, to show that protection is taken from the
    // node and not looked up by path.
    graph::DirectoryNode sacred = dir("/scan/vault", Classification::ActiveProject);
    sacred.is_sacred = true;
    // The nested directory comes before its parent, so the roll-up cannot rely on parents arriving
    // first. It is also an archive project inside an active one, which shows that the two kinds
    // roll up together.
    const std::vector<graph::DirectoryNode> dirs{
        dir("/scan/app/sub", Classification::ArchiveProject),  // nested in /scan/app
        dir("/scan/app", Classification::ActiveProject),
        dir("/scan/old", Classification::ArchiveProject),
        dir("/scan/vault", Classification::ActiveProject),
        sacred,
        dir("/scan/02-Work", Classification::ActiveProject),
        dir("/scan/keys", Classification::SecuritySensitive),
        dir("/scan/tax", Classification::SensitiveSuspected),
        dir("/scan/misc", Classification::Unknown),
        dir("/scan/none", std::nullopt),
        dir("/scan/media", Classification::MediaArchive),
    };
    const OrganizationPlan plan = organize({}, dirs);
    struct Row {
        const char* path;
        const char* outcome;
    };
    const Row rows[] = {
        {"/scan/app/sub", "nothing"},
        {"/scan/app", "suggest /code/active/app approve [Active Project]"},
        {"/scan/old", "suggest /code/archive/old review [Archive Project]"},
        {"/scan/02-Work",
         "preserve Operator taxonomy directory — do not re-slice [Active Project]"},
        {"/scan/keys",
         "blocked Security-sensitive directory — never suggested for any action "
         "[Security Sensitive]"},
        {"/scan/tax",
         "review Suspected sensitive directory — must be manually reviewed "
         "[Sensitive Suspected]"},
        {"/scan/misc", "unknown Unable to classify directory — requires human review"},
        {"/scan/none", "unknown Unable to classify directory — requires human review"},
        {"/scan/media", "nothing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(outcome_of(plan, row.path), row.outcome);
    }
    // The same folder twice, once protected: suggested as a project root, and
    // blocked.
    EXPECT_EQ(outcome_of(plan, "/scan/vault"),
              "suggest /code/active/vault approve [Active Project] AND blocked Sacred directory — "
              "policy overrides all classifications [Active Project]");
    const DecisionSources& counts = plan.decision_sources;
    EXPECT_EQ(counts.project_root_rollup, 1u);
    // Eleven directories go in and nine are counted. A directory that leaves no item in the plan
    // does not count as a decision.
    EXPECT_EQ(counts.deterministic, dirs.size() - 2);  // the nested one and the media folder
    EXPECT_EQ(counts.sacred_override, 1u);
    EXPECT_EQ(counts.unknown_fallback, 2u);
    // The whole list is compared, so the order is pinned as well: unclassified, sacred, rolled up,
    // then the two fixed texts. The two unclassified entries are misc and none.
    const std::vector<std::string> caveats{
        "2 file(s) could not be classified — marked for human review.",
        "1 sacred path(s) blocked from all actions.",
        "1 nested project directory rolled up to nearest project root.",
        kModelCaveat,
        kNoMoveCaveat,
    };
    EXPECT_EQ(plan.caveats, caveats);
}

// With three levels, both inner directories fold into /scan/a, and the middle one does not become
// a root for the innermost. The list again runs from the deepest upwards.
TEST(Organizer, DeeperNestingRollsUpToTheOutermostRoot) {
    const OrganizationPlan plan =
        organize({}, {dir("/scan/a/b/c", Classification::ActiveProject),
                      dir("/scan/a/b", Classification::ArchiveProject),
                      dir("/scan/a", Classification::ActiveProject),
                      // A sibling whose name only starts like /scan/a is no child of it.
                      dir("/scan/ab", Classification::ActiveProject)});
    ASSERT_EQ(plan.suggested_tree.size(), 2u);
    EXPECT_EQ(plan.suggested_tree[0].path, "/scan/a");
    // Nesting is decided on whole path segments. A plain text prefix test would treat /scan/ab as
    // a child of /scan/a and lose this suggestion.
    EXPECT_EQ(plan.suggested_tree[1].path, "/scan/ab");
    // Both b and c are counted, one for each directory folded away and not one for each root.
    EXPECT_EQ(plan.decision_sources.project_root_rollup, 2u);
    EXPECT_EQ(plan.caveats[0], "2 nested project directories rolled up to nearest project root.");
}

// The soft pack runs on what the classification rules left over. It must not touch files that
// already have a suggestion or a cleanup item, and a file it places has to leave the unknown list.
TEST(Organizer, SoftPackPlacesWhatNothingElseClaimed) {
    StructureProfile profile = StructureProfile::media_archive_default();
    // Added to a copy of the default profile. A glob rule reaches files in deeper folders, whereas
    // packing by category takes just the files lying directly in the root, as cover.xyz and
    // report.pdf show.
    profile.glob_rules.push_back({"*.xyz", "05-design"});
    const OrganizationPlan plan = organize(
        {
            file("/scan/loose", std::nullopt),                     // unknown, then packed
            file("/scan/song.mp3", Classification::MediaArchive),  // suggested already
            file("/scan/.DS_Store", std::nullopt),                 // a cleanup item
            file("/scan/deep/report.pdf", std::nullopt),           // not loose: stays unknown
            file("/scan/deep/art/cover.xyz", std::nullopt),        // a glob rule places it
            file("/scan/00-inbox/x.jpg", std::nullopt),            // already in a layout
        },
        {}, profile);
    // The file has no extension, so it falls into the "unknown" category, whose folder is
    // 00-inbox/other. The match is exact, which also proves that its earlier unknown item was
    // removed; otherwise the text would end in an AND part.
    EXPECT_EQ(outcome_of(plan, "/scan/loose"), "suggest /00-inbox/other approve [unknown]");
    EXPECT_EQ(outcome_of(plan, "/scan/song.mp3"),
              "suggest /media/audio/2021 approve [Media Archive]");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // long reason text out.
    EXPECT_EQ(outcome_of(plan, "/scan/.DS_Store").rfind("cleanup ", 0), 0u);
    EXPECT_EQ(outcome_of(plan, "/scan/deep/report.pdf"),
              "unknown Unable to classify — requires human review");
    EXPECT_EQ(outcome_of(plan, "/scan/deep/art/cover.xyz"), "suggest /05-design approve [unknown]");
    EXPECT_EQ(outcome_of(plan, "/scan/00-inbox/x.jpg"),
              "unknown Unable to classify — requires human review");

    // Packed files are appended after the suggestions made from classifications. The song
    // therefore holds index 0 although the loose file came first in the input.
    const Suggestion& packed = plan.suggested_tree[1];
    ASSERT_EQ(packed.path, "/scan/loose");
    EXPECT_EQ(packed.confidence, 0.75);
    const std::vector<assessment::EvidenceAtom> evidence{
        {assessment::EvidenceKind::PathToken, "soft-pack:unknown→00-inbox/other", 0.75,
         assessment::DecisionSource::DeterministicRule}};
    EXPECT_EQ(packed.evidence, evidence);
    // Six files, plus two counted again by the pack; the packed unknown ones
    // leave unknown_fallback.
    EXPECT_EQ(plan.decision_sources.deterministic, 8u);
    // Four files start out unknown: loose, report.pdf, cover.xyz and x.jpg. The pack places two of
    // them, and the other two remain.
    EXPECT_EQ(plan.decision_sources.unknown_fallback, 2u);
    EXPECT_EQ(plan.unknown_items.size(), 2u);
    // The unclassified caveat shows the count left after packing, so it agrees with the unknown
    // list and not with the larger number found at first.
    const std::vector<std::string> caveats{
        "2 file(s) could not be classified — marked for human review.",
        "2 file(s) assigned by soft type pack (profile `media-archive-v1` folders by "
        "extension/category).",
        kModelCaveat,
        kNoMoveCaveat,
    };
    EXPECT_EQ(plan.caveats, caveats);
}

// Calls the pack directly, without the earlier rules that would have removed protected files, so
// the pack must skip sacred nodes by itself. The root has a trailing slash here, which must not
// change which files count as loose.
TEST(Organizer, SoftPackCategoriesAndSkips) {
    graph::FileNode sacred = file("/scan/secret.jpg", std::nullopt);
    sacred.is_sacred = true;
    const std::vector<Suggestion> packed = soft_pack_suggestions_from_nodes(
        std::vector<graph::FileNode>{file("/scan/clip.transcript.json", std::nullopt),
                                     file("/scan/pic.png", std::nullopt), sacred,
                                     file("/scan/sub/pic.png", std::nullopt)},
        "/scan/", StructureProfile::media_archive_default());
    ASSERT_EQ(packed.size(), 2u);
    // The category comes from the compound ending of the name, not from .json alone. It also
    // serves as the item's classification, in place of a classifier label.
    EXPECT_EQ(packed[0].classification, "transcript");
    EXPECT_EQ(packed[0].suggested_location, "/04-derived/transcripts");
    EXPECT_EQ(packed[1].suggested_location, "/02-media/photos");
    EXPECT_EQ(packed[1].action_eligibility, ActionEligibility::Approve);
}

// The file sizes all differ, so a wrong total hints at which item was wrongly added or left out.
// The empty profile keeps the soft pack from placing u.bin.
TEST(Organizer, TreeAndSummary) {
    const OrganizationPlan plan =
        organize({file("/scan/app/main.rs", Classification::ActiveProject, k2021, 10),
                  file("/scan/old/lib.c", Classification::ArchiveProject, k2021, 20),
                  file("/scan/日本/a.jpg", Classification::MediaArchive, k2021, 30),
                  file("/scan/日本/x/m.txt", Classification::MigrationArtifact, k2021, 40),
                  file("/scan/u.bin", Classification::Unknown, k2021, 50),
                  file("/scan/k/tax.pdf", Classification::SensitiveSuspected, k2021, 60),
                  file("/scan/k/id_rsa", Classification::SecuritySensitive, k2021, 70)},
                 {dir("/scan/proj", Classification::ActiveProject, 500)}, StructureProfile{});

    const StructurePlanSummary& s = plan.structure_summary;
    EXPECT_EQ(s.root_path, "/scan");
    // Four files and the project folder. The unknown, review and blocked files, with sizes 50, 60
    // and 70, add neither to this count nor to the bytes, which come to 600.
    EXPECT_EQ(s.total_suggested_items, 5u);
    // Files by size, the project folder by its total size.
    EXPECT_EQ(s.total_bytes, 10u + 20 + 30 + 40 + 500);
    // /code, /code/active, /code/active/app, /code/active/proj, /code/archive,
    // /code/archive/old, /media, /media/images, /media/images/2021,
    // /migration-review, /migration-review/x: the non-ASCII folder made an
    // empty segment, dropped from the tree.
    EXPECT_EQ(s.total_folders, 11u);
    // Review work is gathered from several lists: tax.pdf as a review item, u.bin as unknown, and
    // the archive and migration suggestions, whose eligibility is Review.
    EXPECT_EQ(s.review_required_count, 1u + 1 + 2);  // review, unknown, two review suggestions
    EXPECT_EQ(s.blocked_count, 1u);

    ASSERT_EQ(plan.structure_plan.size(), 3u);
    EXPECT_EQ(plan.structure_plan[0].path, "/code");
    // Items are counted through the whole subtree: main.rs, lib.c and the proj folder all sit
    // below /code, none directly in it.
    EXPECT_EQ(plan.structure_plan[0].item_count, 3u);
    // One item needing review is enough to mark the folder. Two of its three items are Approve,
    // but lib.c is an archive file.
    EXPECT_EQ(plan.structure_plan[0].action_eligibility, ActionEligibility::Review);
    EXPECT_EQ(plan.structure_plan[1].path, "/media");
    const StructureFolderPlan& migration = plan.structure_plan[2];
    EXPECT_EQ(migration.path, "/migration-review");
    // The folder 日本 cleans to an empty name, which leaves two slashes in a row in the suggestion.
    // The tree below splits the same location and skips the empty part, so the two spellings
    // differ.
    EXPECT_EQ(plan.suggested_tree[3].suggested_location, "/migration-review//x");
    ASSERT_EQ(migration.children.size(), 1u);
    EXPECT_EQ(migration.children[0].path, "/migration-review/x");
    EXPECT_EQ(plan.target_root, "/scan");
    EXPECT_EQ(plan.run_id.size(), 36u);
}

// Pins the written form of a plan: field names, field order, and empty lists written as [] rather
// than left out.
TEST(Organizer, EmptyScanWritesEmptyListsAndTheFixedCaveats) {
    const OrganizationPlan plan = organize({});
    EXPECT_EQ(plan.caveats, (std::vector<std::string>{kModelCaveat, kNoMoveCaveat}));
    std::string json = record::to_json(plan).value();
    // The run id and creation time change from run to run. The id is taken from the plan itself,
    // and the text up to target_root is cut away before the exact comparison.
    EXPECT_TRUE(json.starts_with("{\"run_id\":\"" + plan.run_id + "\",\"created_at\":\""));
    const std::size_t after_time = json.find(",\"target_root\"");
    // Must stop the test here: substr would throw if it were given npos as its start.
    ASSERT_NE(after_time, std::string::npos);
    json = json.substr(after_time);
    EXPECT_EQ(json,
              ",\"target_root\":\"/scan\",\"structure_plan\":[],\"structure_summary\":{"
              "\"root_path\":\"/scan\",\"total_folders\":0,\"total_suggested_items\":0,"
              "\"total_bytes\":0,\"review_required_count\":0,\"blocked_count\":0},"
              "\"suggested_tree\":[],\"cleanup_candidates\":[],\"review_required\":[],"
              "\"preserve_in_place\":[],\"blocked_sacred\":[],\"unknown_items\":[],"
              "\"decision_sources\":{\"deterministic\":0,\"model\":0,\"sacred_override\":0,"
              "\"working_set_override\":0,\"unknown_fallback\":0,\"project_root_rollup\":0},"
              "\"caveats\":[\"" +
                  kModelCaveat + "\",\"" + kNoMoveCaveat + "\"]}");
}

TEST(Organizer, LocationRules) {
    struct Row {
        const char* name;
        const char* safe;
    };
    // Characters other than ASCII letters, digits, dot, underscore and dash turn into a dash, and
    // dashes at the ends are trimmed. A result of "." or ".." becomes empty, since it would name
    // the current or parent folder: "..é" turns into "..-", then "..", then nothing. Three dots
    // are an ordinary name and stay.
    const Row names[] = {
        {"Old Mac", "Old-Mac"},       {"日本", ""}, {"a日b", "a-b"}, {"--x--", "x"},
        {"v1.2_final", "v1.2_final"}, {"..é", ""},  {"é.", ""},      {"...", "..."},
    };
    for (const Row& row : names) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(safe_dir_name(row.name), row.safe);
    }
    EXPECT_EQ(relative_parent_path("/scan/a b/c/x.txt", "/scan/"), "a-b/c");
    EXPECT_EQ(relative_parent_path("/scan/x.txt", "/scan"), "");
    // A path outside the root is not an error. Its whole parent path is used, without the leading
    // slash.
    EXPECT_EQ(relative_parent_path("/elsewhere/y/x.txt", "/scan"), "elsewhere/y");
    // The cleaned-away segment still takes its place in the join, so the result starts with a
    // slash. This is where the doubled slash in a migration location comes from.
    EXPECT_EQ(relative_parent_path("/scan/日本/z/x.txt", "/scan"), "/z");
    EXPECT_EQ(suggest_project_dir_location("/scan/My App", "active"), "/code/active/My-App");
    // The path "/" has no last segment to name the project after, so a fixed name stands in.
    EXPECT_EQ(suggest_project_dir_location("/", "archive"), "/code/archive/unknown-project");
    EXPECT_TRUE(lies_directly_in("/scan/x", "/scan"));
    // A "." segment is ignored when the parent is compared, so the two spellings of the same place
    // agree.
    EXPECT_TRUE(lies_directly_in("/scan/./x", "/scan"));
    EXPECT_FALSE(lies_directly_in("/scan/a/x", "/scan"));
    // The root does not lie in itself, and the next check shows that sharing leading text with the
    // root is not enough.
    EXPECT_FALSE(lies_directly_in("/scan", "/scan"));
    EXPECT_FALSE(lies_directly_in("/scanner/x", "/scan"));
}

}  // namespace
}  // namespace zorvin::organize
