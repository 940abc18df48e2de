// The photos pack: which files the census takes and how it sorts them, and
// the Move plan it becomes (targets, skips, collisions, limits, plan values).
#include "zorvin/planning/photos_pack.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/temp_dir.hpp"
#include "support/tree.hpp"

namespace zorvin {
namespace {

namespace fs = std::filesystem;
using classifier::Classification;
using photos_pack::PhotosCensus;
using testing::TempDir;

// The census takes the current time as an argument, so with this fixed value the buckets and stale
// scores do not depend on the day the tests run.
const timefmt::UtcInstant kNow = timefmt::from_civil({2026, 6, 1}, 12, 0, 0);
// Two days before kNow, which sorts a photo into the Hot bucket.
const timefmt::UtcInstant kRecent = timefmt::from_civil({2026, 5, 30}, 12, 0, 0);
// More than six years before kNow, which sorts a photo into the Frozen bucket.
const timefmt::UtcInstant kOld = timefmt::from_civil({2020, 1, 1}, 0, 0, 0);

// Builds a node in memory without touching the disk. The extension field is left unset, so the
// kind the census reports has to come from the path. There is no assessment either, so the bucket
// follows from age unless classified() adds one.
graph::FileNode photo(const fs::path& path, timefmt::UtcInstant modified = kRecent,
                      std::uint64_t allocated = 4096) {
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.path = path;
    node.size = allocated;
    node.allocated_size = allocated;
    node.modified_at = modified;
    node.volume_id = graph::VolumeId{"/data"};
    return node;
}

// Works on its own copy of the node and returns it, so the call can wrap photo() inside a list.
graph::FileNode classified(graph::FileNode node, Classification c) {
    assessment::NodeAssessment a;
    a.classification = c;
    a.classification_confidence = 0.9;
    node.assessment = a;
    return node;
}

// Ten nodes go in. Four become items, three are counted as skipped library content, and the text
// file, the sacred photo and the file named .jpg are dropped without a count.
TEST(PhotosCensus, KindsBucketsAndSkips) {
    graph::FileNode sacred = photo("/data/keep/secret.jpg");
    sacred.is_sacred = true;
    const std::vector<graph::FileNode> nodes{
        photo("/data/cam/IMG_1.CR2", kOld),
        photo("/data/cam/beach.jpeg"),
        photo("/data/cam/clip.MTS"),
        photo("/data/cam/notes.txt"),
        photo("/data/Pics.PhotosLibrary/originals/a.heic"),
        photo("/data/Pics.photoslibrary/database/notes.txt"),
        photo("/data/Pics.photoslibrary"),
        sacred,
        classified(photo("/data/id/passport.png"), Classification::SecuritySensitive),
        photo("/data/cam/.jpg"),  // a leading dot is no extension
    };
    const PhotosCensus census = photos_pack::photos_census_from_nodes(nodes, kNow);

    ASSERT_EQ(census.items.size(), 4u);
    EXPECT_EQ(census.total_items, 4u);
    // Includes the text file in the library's database folder, so the library test comes before
    // the file type test. The bundle's own path counts too, and letter case in its suffix does not
    // matter.
    EXPECT_EQ(census.photos_library_skipped, 3u);
    EXPECT_EQ(census.total_bytes, 4u * 4096);
    // The CR2 file also passes is_image_ext, yet it is counted once, as raw, so raw has to be
    // tested before images.
    const std::map<std::string, std::uint64_t> kinds{{"raw", 1}, {"images", 2}, {"video", 1}};
    EXPECT_EQ(census.by_kind, kinds);

    // The bucket field holds the folder name used in the target path, while the note carries the
    // label: cold for Frozen, active for Hot, review for Protected.
    struct Row {
        const char* path;
        const char* kind;
        const char* bucket;
        const char* note;
    };
    const Row rows[] = {
        {"/data/cam/IMG_1.CR2", "raw", "cold", "photos pack kind=raw bucket=Frozen"},
        {"/data/cam/beach.jpeg", "images", "active", "photos pack kind=images bucket=Hot"},
        {"/data/cam/clip.MTS", "video", "active", "photos pack kind=video bucket=Hot"},
        {"/data/id/passport.png", "images", "review", "photos pack kind=images bucket=Protected"},
    };
    // Items keep the order of the nodes they came from. The plan builds its action ids from these
    // positions.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].path);
        EXPECT_EQ(census.items[i].path, rows[i].path);
        EXPECT_EQ(census.items[i].kind, rows[i].kind);
        EXPECT_EQ(census.items[i].bucket, rows[i].bucket);
        EXPECT_EQ(census.items[i].note, rows[i].note);
        EXPECT_EQ(census.items[i].allocated_bytes, 4096u);
    }
    EXPECT_DOUBLE_EQ(census.items[0].stale_score, 1.0);
    // The passport picture is kept as an item despite its sensitive classification, but it goes to
    // the review bucket with a score of zero. Only the sacred flag drops a photo altogether.
    EXPECT_DOUBLE_EQ(census.items[3].stale_score, 0.0);
}

// The true sum is nine more than the type can hold and would wrap round to 8. The total must stop
// at the maximum, so a huge census never looks almost empty.
TEST(PhotosCensus, ByteTotalSaturates) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<graph::FileNode> nodes{photo("/d/a.jpg", kRecent, max - 1),
                                             photo("/d/b.jpg", kRecent, 10)};
    EXPECT_EQ(photos_pack::photos_census_from_nodes(nodes, kNow).total_bytes, max);
}

// Follows a census through to a complete plan. The source files are never created, so planning
// does not need them to exist; that is left to the source_exists precondition of each action.
TEST(PhotosPlan, MovesIntoKindAndBucketFolders) {
    // The target names are checked against the disk, so the destination needs a place where
    // nothing else is stored.
    TempDir dir;
    const fs::path dest = dir / "sorted";
    const std::vector<graph::FileNode> nodes{
        photo(dir / "cam/IMG_1.CR2", kOld),
        photo(dir / "cam/beach.jpg"),
        photo(dir / "cam/notes.txt"),
        photo(dir / "sorted/photos/images/active/done.jpg"),  // already filed
        photo(dir / "trip/beach.jpg"),                        // same name, kind and bucket
        photo(dir / "cam/clip.mov"),
    };
    // The text file is dropped here, which gives the photos positions 0 to 4: raw, beach, the
    // filed one, the second beach and the clip.
    const PhotosCensus census = photos_pack::photos_census_from_nodes(nodes, kNow);
    auto plan = photos_pack::generate_photos_structure_plan(census, dest, dir.path(), "vol-1",
                                                            std::nullopt);
    ASSERT_TRUE(plan) << plan.error().message();

    struct Row {
        std::string id;
        fs::path source;
        fs::path target;
        std::string rationale;
    };
    const std::string raw_note = "photos pack kind=raw bucket=Frozen";
    const std::string image_note = "photos pack kind=images bucket=Hot";
    // The target is destination, photos, kind, bucket and file name. Both beach.jpg files lead to
    // the same target; the first in order keeps the name, and the second gets its census position
    // before the extension, beach_3.jpg, with a remark added to its rationale.
    const std::vector<Row> rows{
        {"photos-move:0:" + (dir / "cam/IMG_1.CR2").string(), dir / "cam/IMG_1.CR2",
         dest / "photos/raw/cold/IMG_1.CR2", raw_note},
        {"photos-move:1:" + (dir / "cam/beach.jpg").string(), dir / "cam/beach.jpg",
         dest / "photos/images/active/beach.jpg", image_note},
        // Position 2 was the filed photo: the numbering keeps the gap.
        {"photos-move:3:" + (dir / "trip/beach.jpg").string(), dir / "trip/beach.jpg",
         dest / "photos/images/active/beach_3.jpg",
         image_note + " (target renamed — collision avoid)"},
        {"photos-move:4:" + (dir / "cam/clip.mov").string(), dir / "cam/clip.mov",
         dest / "photos/video/active/clip.mov", "photos pack kind=video bucket=Hot"},
    };
    ASSERT_EQ(plan->actions.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        const plan::PlannedAction& a = plan->actions[i];
        EXPECT_EQ(a.action_id, rows[i].id);
        EXPECT_EQ(a.action_type, plan::ActionType::Move);
        EXPECT_EQ(a.source_path, rows[i].source);
        EXPECT_EQ(a.target_path, rows[i].target);
        EXPECT_EQ(a.rationale, rows[i].rationale);
        // The inverse is the same move with the two paths swapped, and it has to use the renamed
        // target; otherwise undoing the move would pick up the wrong beach.jpg.
        const plan::InverseAction back{plan::ActionType::Move, rows[i].target, rows[i].source};
        EXPECT_EQ(a.inverse, back);
        EXPECT_EQ(a.confidence, 0.7);
        EXPECT_EQ(a.risk_level, plan::RiskLevel::Medium);
        EXPECT_TRUE(a.requires_approval);
        EXPECT_TRUE(a.filesystem_compatible);
        EXPECT_TRUE(a.evidence_refs.empty());
        const std::vector<std::string> pre{"source_exists", "target_parent_writable"};
        EXPECT_EQ(a.preconditions, pre);
        EXPECT_EQ(a.category, "photos");
        EXPECT_EQ(a.source_allocated_bytes, 4096u);
        EXPECT_TRUE(a.stale_score.has_value());
    }

    EXPECT_EQ(plan->source_run_id, "photos-pack");
    EXPECT_EQ(plan->bundle_id, "vnx.zorvin.photos.v1");
    EXPECT_EQ(plan->schema_version, "1.0.0");
    EXPECT_EQ(plan->engine_version, "0.5.0");
    EXPECT_EQ(plan->bundle_version, "1.0.0");
    EXPECT_EQ(plan->volume_root, dir.path());
    EXPECT_EQ(plan->volume_id.value, "vol-1");
    EXPECT_EQ(plan->filesystem_type, "native");
    EXPECT_EQ(plan->risk_level, plan::RiskLevel::Medium);
    EXPECT_TRUE(plan->requires_human_approval);
    EXPECT_TRUE(plan->review_items.empty());
    EXPECT_FALSE(plan->review_sampling.has_value());
    EXPECT_EQ(plan->plan_id.size(), 36u);
    EXPECT_EQ(plan->summary.total_actions, 4u);
    const std::map<plan::ActionType, std::uint64_t> by_type{{plan::ActionType::Move, 4}};
    EXPECT_EQ(plan->summary.by_type, by_type);
    // Moving files frees no space, so this stays zero although the actions carry their allocated
    // bytes.
    EXPECT_EQ(plan->summary.total_space_recoverable, 0u);
    EXPECT_EQ(plan->summary.abstentions, 0u);
    // Recomputed from the actions, so a change to the actions after sealing would show up as a
    // mismatch.
    EXPECT_EQ(plan->checksum, plan::plan_checksum(plan->actions).value());
    // Sealed: the pretty text reads back as the same plan.
    EXPECT_EQ(plan::read_plan_text(plan::to_json(*plan, json::Style::Pretty).value()).value(),
              *plan);
}

// A name can be taken by a file on disk as well as by an earlier action. The planned move has
// position 0, hence beach_0.jpg.
TEST(PhotosPlan, TargetTakenOnDiskIsAvoided) {
    TempDir dir;
    // Must exist before the plan is made, since the check looks at the disk at that moment.
    testing::make_file(dir / "out/photos/images/active/beach.jpg", "already there");
    const std::vector<graph::FileNode> nodes{photo(dir / "cam/beach.jpg")};
    const PhotosCensus census = photos_pack::photos_census_from_nodes(nodes, kNow);
    auto plan = photos_pack::generate_photos_structure_plan(census, dir / "out", dir.path(), "v",
                                                            std::nullopt);
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->actions.size(), 1u);
    EXPECT_EQ(plan->actions[0].target_path, dir / "out/photos/images/active/beach_0.jpg");
    EXPECT_TRUE(plan->actions[0].rationale.ends_with(" (target renamed — collision avoid)"));
}

// A limit cuts the plan short, and a plan that would end up with no actions is returned as an
// error rather than as an empty plan.
TEST(PhotosPlan, LimitsAndFailures) {
    std::vector<graph::FileNode> nodes;
    for (int i = 0; i < 5; ++i)
        nodes.push_back(photo("/data/cam/p" + std::to_string(i) + ".png"));
    const PhotosCensus census = photos_pack::photos_census_from_nodes(nodes, kNow);

    auto two = photos_pack::generate_photos_structure_plan(census, "/data/out", "/data", "v", 2);
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(two->actions.size(), 2u);
    EXPECT_EQ(two->summary.total_actions, 2u);

    struct Row {
        const char* name;
        PhotosCensus census;
        std::optional<std::uint64_t> limit;
        std::string message;
    };
    // Built by hand because the path "/" has no file name and so no extension that would get it
    // through the census.
    PhotosCensus nameless;
    nameless.items.push_back({"/", "images", "active", "n", 1, 0.0});
    // The one item already lies in the destination's photos folder, so it is skipped and nothing
    // remains to move.
    PhotosCensus filed;
    filed.items.push_back(
        {"/data/out/photos/images/active/a.png", "images", "active", "n", 1, 0.0});
    // The byte e9 opens a three-byte sequence in UTF-8, but a plain dot follows, so the path is
    // not valid text. The plan must fail instead of storing a damaged path.
    PhotosCensus bad_utf8;
    bad_utf8.items.push_back({std::string("/data/caf\xe9.png"), "images", "active", "n", 1, 0.0});
    const std::vector<Row> rows{
        {"limit of zero", census, 0, "plan validation failed: photos-plan: no Move actions"},
        {"empty census", PhotosCensus{}, std::nullopt,
         "plan validation failed: photos-plan: no Move actions"},
        {"everything filed", filed, std::nullopt,
         "plan validation failed: photos-plan: no Move actions"},
        {"no file name", nameless, std::nullopt, "plan validation failed: no name: /"},
        {"path not UTF-8", bad_utf8, std::nullopt,
         "plan validation failed: path contains invalid UTF-8 characters"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto plan = photos_pack::generate_photos_structure_plan(row.census, "/data/out", "/data",
                                                                "v", row.limit);
        // Must stop the test if a plan came back, because there would be no error to read below.
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().kind(), plan::PlanError::Kind::Validation);
        EXPECT_EQ(plan.error().message(), row.message);
    }
}

// A raw file counts as an image too, but not the other way round. Letter case is ignored, and the
// extension is that of the last path segment: a bare "raw", the name ".png" and a folder called
// dir.jpg do not match.
TEST(PhotosPack, ExtensionClasses) {
    struct Row {
        const char* path;
        bool raw, image, video;
    };
    const Row rows[] = {
        {"a.CR2", true, true, false},   {"a.dng", true, true, false},
        {"a.HEIF", false, true, false}, {"a.webp", false, true, false},
        {"a.m2ts", false, false, true}, {"a.WebM", false, false, true},
        {"a.svg", false, false, false}, {"raw", false, false, false},
        {".png", false, false, false},  {"dir.jpg/readme", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(photos_pack::is_raw_ext(row.path), row.raw);
        EXPECT_EQ(photos_pack::is_image_ext(row.path), row.image);
        EXPECT_EQ(photos_pack::is_video_ext(row.path), row.video);
    }
    // One path segment ending in .photoslibrary is enough, whether it is the last one or a folder
    // above the file.
    EXPECT_TRUE(photos_pack::is_photos_library_internal("/u/Photos Library.photoslibrary"));
    EXPECT_TRUE(photos_pack::is_photos_library_internal("/u/X.PHOTOSLIBRARY/y.jpg"));
    // The suffix must end the segment, so a folder with more text after it is treated as an
    // ordinary one and its photos stay in the census.
    EXPECT_FALSE(photos_pack::is_photos_library_internal("/u/x.photoslibrary-old/y.jpg"));
}

}  // namespace
}  // namespace zorvin
