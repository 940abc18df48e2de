/*
 * Runs the stage that reads audio tags for a list of file nodes and groups the tracks into tempo,
 * key and genre clusters. Library supplies a temporary root, the node list and a store. The tests
 * that run the stage put the nodes into the store first, then compare the returned counters, the
 * list and the store's contents, matching nodes by id or file name. A cancelled run must leave
 * both the list and the store without records. The key parser is also tested directly, without
 * files.
 */
#include "zorvin/scan/audio_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <set>

#include "support/anlz_writer.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::pipeline {
namespace {

using audio_metadata::AudioSource;
using graph::ClusterNode;
using graph::ClusterType;
using graph::FileNode;
using testing::Items;
using testing::TempDir;

// A scan root with tagged FLAC tracks (copies of one sox file), the nodes
// that stand for them, and the store they were persisted to.
class Library {
  public:
    Library() : store_(*store::GraphStore::open(dir_ / "scan.db")) {
        template_ = dir_ / "template.flac";
        // Encoded once per library; add() copies this file and tags the copy, so the template
        // itself stays untagged.
        testing::make_with_sox(template_, 1);
    }

    // A track at `name` under the root; `fields` go into its Vorbis comment.
    // The reference lasts until the next add.
    FileNode& add(const std::string& name, const Items& fields = {}) {
        auto path = dir_ / "music" / name;
        std::filesystem::create_directories(path.parent_path());
        // Without copy options this throws when the target exists, so each name can be added only
        // once per library.
        std::filesystem::copy_file(template_, path);
        if (!fields.empty())
            testing::tag_flac(path, fields);
        return add_node(path);
    }

    // Builds the node only and creates nothing at `path`; callers write the file themselves, or
    // leave it out as with x.ogg. The reference points into nodes_, so the next push_back may
    // invalidate it.
    FileNode& add_node(const std::filesystem::path& path) {
        FileNode node;
        node.id = graph::new_node_id();
        node.path = path;
        node.relative_path = std::filesystem::relative(path, dir_.path()).string();
        // Set on each node, notes.txt and the .mp3 files included. Tests that expect a node to be
        // passed over therefore depend on its path, not on this field.
        node.mime_type = "audio/flac";
        node.volume_id = {dir_.path().string()};
        nodes_.push_back(std::move(node));
        return nodes_.back();
    }

    // Stores the nodes as they stand and then runs the stage on the same list, so the records it
    // writes belong to nodes the store already knows. The stage fills in nodes_ in place.
    std::expected<AudioCounters, PipelineError> run(std::uint32_t width = 5) {
        EXPECT_TRUE(store_.put_file_nodes_batch(nodes_));
        return extract_and_cluster_audio(nodes_, dir_.path(), store_, width);
    }

    // The stored clusters of one kind by label.
    std::map<std::string, ClusterNode> clusters(ClusterType kind) {
        // Keyed by the label text kept in `rationale`. emplace keeps the first entry for a key, so
        // two clusters of one kind with equal labels would show up here as one.
        std::map<std::string, ClusterNode> out;
        auto listed = store_.list_clusters();
        EXPECT_TRUE(listed);
        for (ClusterNode& c : *listed)
            if (c.cluster_type == kind)
                out.emplace(c.rationale, std::move(c));
        return out;
    }

    // Indexes follow the order in which nodes were added. The ids are sorted because the tests
    // compare them with a cluster's whole member vector, which is expected in ascending order;
    // at() throws on an index outside the list.
    std::vector<graph::NodeId> sorted_ids(std::initializer_list<std::size_t> indexes) const {
        std::vector<graph::NodeId> ids;
        for (std::size_t i : indexes)
            ids.push_back(nodes_.at(i).id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Declared before store_ because the constructor opens the database inside this directory.
    // Members are destroyed in reverse order, so the store also goes before the directory does.
    TempDir dir_;
    store::GraphStore store_;
    std::filesystem::path template_;
    std::vector<FileNode> nodes_;
};

TEST(AudioStage, CancelIsAskedBetweenFilesAndChangesNothing) {
    Library lib;
    // Gigabyte tracks with no audio in them, as a disk may hold.
    for (int i = 0; i < 8; ++i) {
        FileNode& node = lib.add_node(lib.dir_ / ("hollow-" + std::to_string(i) + ".mp3"));
        // resize_file needs an existing file, hence the empty write first. The growth then reads
        // as zeros, so no audio frame can be found in it.
        testing::write_file(node.path, "");
        std::filesystem::resize_file(node.path, std::uintmax_t{1} << 30);
    }
    lib.add("tagged.flac", {{"TITLE", "kept out"}});
    ASSERT_TRUE(lib.store_.put_file_nodes_batch(lib.nodes_));

    struct Row {
        const char* name;
        int answers_false;  // calls that answer "go on" before it answers "stop"
    };
    const Row rows[] = {{"at once", 0}, {"after three files", 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Atomic so that the callback can be called from several threads at once. With
        // answers_false at 3, calls 0, 1 and 2 return false and the fourth returns true; with 0,
        // the very first call stops the stage.
        std::atomic<int> calls{0};
        auto got = extract_and_cluster_audio(lib.nodes_, lib.dir_.path(), lib.store_, 5,
                                             [&] { return calls++ >= row.answers_false; });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), PipelineError::Kind::Cancelled);
        for (const FileNode& node : lib.nodes_)
            EXPECT_FALSE(node.audio_metadata);
        // The store is read separately from the list, because a stage that wrote finished records
        // early would leave the list clean and still fail here.
        auto stored = lib.store_.list_file_nodes();
        ASSERT_TRUE(stored);
        for (const FileNode& node : *stored)
            EXPECT_FALSE(node.audio_metadata);
    }

    // Not cancelled: every track gets its record, the hollow ones with none.
    auto counters =
        extract_and_cluster_audio(lib.nodes_, lib.dir_.path(), lib.store_, 5, [] { return false; });
    ASSERT_TRUE(counters) << counters.error().message();
    EXPECT_EQ(counters->unresolved, 8u);
    // The FLAC's Vorbis comment counts as id3 here: that source covers tags read from the file,
    // whatever their format.
    EXPECT_EQ(counters->from_id3, 1u);
    EXPECT_EQ(lib.nodes_.back().audio_metadata->title, "kept out");
}

TEST(AudioStage, LargeCollectionsGetEveryRecordStored) {
    // More tracks than the store writes in one chunk, read on the worker
    // pool: a cancel half way changes nothing, in the list or the store; a
    // run to its end stores for every track the record its node got.
    Library lib;
    constexpr int kHollow = 12'000;
    for (int i = 0; i < kHollow; ++i) {
        FileNode& node = lib.add_node(lib.dir_ / "bulk" / ("clip-" + std::to_string(i) + ".mp3"));
        // The folder must exist before the first file is written; the remaining files share it.
        if (i == 0)
            std::filesystem::create_directories(node.path.parent_path());
        testing::write_file(node.path, "");
    }
    // These genres differ in case and in a trailing blank, yet must fall into one group, the only
    // genre cluster expected at the end. The tracks sit at indexes 12,000 and 12,001, right behind
    // the hollow ones.
    lib.add("a.flac", {{"GENRE", "techno"}});
    lib.add("b.flac", {{"GENRE", "Techno "}});
    ASSERT_TRUE(lib.store_.put_file_nodes_batch(lib.nodes_));

    // Collects the ids of nodes that carry a record, so one helper serves the in-memory list and
    // the stored one.
    auto changed = [&](const std::vector<FileNode>& nodes) {
        std::set<std::string> ids;
        for (const FileNode& node : nodes)
            if (node.audio_metadata)
                ids.insert(node.id.value);
        return ids;
    };
    std::atomic<int> calls{0};
    // The first 7,000 answers say go on. As the run must end in Cancelled, this also shows that
    // the callback is asked more than 7,000 times for the 12,002 tracks.
    auto cancelled = extract_and_cluster_audio(lib.nodes_, lib.dir_.path(), lib.store_, 5,
                                               [&] { return calls++ >= 7'000; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), PipelineError::Kind::Cancelled);
    EXPECT_TRUE(changed(lib.nodes_).empty());
    auto stored = lib.store_.list_file_nodes();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(changed(*stored).empty());
    EXPECT_TRUE(lib.store_.list_clusters()->empty());

    auto counters =
        extract_and_cluster_audio(lib.nodes_, lib.dir_.path(), lib.store_, 5, [] { return false; });
    ASSERT_TRUE(counters) << counters.error().message();
    EXPECT_EQ(counters->unresolved, std::uint64_t{kHollow});
    EXPECT_EQ(counters->from_id3, 2u);
    EXPECT_EQ(counters->genre_clusters, 1u);
    stored = lib.store_.list_file_nodes();
    ASSERT_TRUE(stored);
    // A hollow track gets a record too, with no source, so the number of stored records must equal
    // the number of nodes.
    EXPECT_EQ(changed(*stored).size(), lib.nodes_.size());
    // Looked up by id, so the comparison does not depend on the order in which the store lists its
    // nodes.
    std::map<std::string, audio_metadata::AudioMetadata> want;
    for (const FileNode& node : lib.nodes_)
        want.emplace(node.id.value, *node.audio_metadata);
    for (const FileNode& node : *stored)
        EXPECT_EQ(node.audio_metadata, want.at(node.id.value)) << node.path.native();
    auto genres = lib.clusters(ClusterType::AudioByGenre);
    ASSERT_EQ(genres.size(), 1u);
    EXPECT_EQ(genres.begin()->second.members, lib.sorted_ids({kHollow, kHollow + 1}));
}

TEST(AudioStage, TagsReadBeforeTheStageAreTheOnesItWouldRead) {
    // The first reads made before the stage, as the pipeline makes them
    // while earlier stages write: a cancel that comes after they were made
    // still changes nothing, and a stage given them stores what the stage
    // reading for itself stores.
    Library lib;
    // At width 5 the tempos 122 and 123 share the bucket from 120 to 124, and the genres differ
    // only in case, so one cluster of each kind is expected.
    lib.add("a.flac", {{"GENRE", "house"}, {"BPM", "122"}});
    lib.add("b.flac", {{"GENRE", "House"}, {"BPM", "123"}});
    lib.add("c.flac", {{"INITIALKEY", "8A"}});
    // This node keeps the audio MIME type but has a .txt path. It sits at index 3, which must be
    // missing from the tracks of the first read.
    FileNode& text = lib.add_node(lib.dir_ / "notes.txt");
    testing::write_file(text.path, "");
    ASSERT_TRUE(lib.store_.put_file_nodes_batch(lib.nodes_));
    const std::vector<FileNode> before = lib.nodes_;

    AudioFirstReads first = read_audio_first(lib.nodes_, lib.dir_.path());
    EXPECT_FALSE(first.stopped);
    EXPECT_EQ(first.tracks, (std::vector<std::size_t>{0, 1, 2}));
    // The reads are moved into the stage and cannot be used again, so the run that is allowed to
    // finish below makes its own.
    auto cancelled =
        extract_and_cluster_audio(lib.nodes_, std::move(first), lib.store_, 5, [] { return true; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), PipelineError::Kind::Cancelled);
    EXPECT_EQ(lib.nodes_, before);
    auto stored = lib.store_.list_file_nodes();
    ASSERT_TRUE(stored);
    for (const FileNode& node : *stored)
        EXPECT_FALSE(node.audio_metadata) << node.path.native();
    EXPECT_TRUE(lib.store_.list_clusters()->empty());

    auto ahead = extract_and_cluster_audio(
        lib.nodes_, read_audio_first(lib.nodes_, lib.dir_.path()), lib.store_, 5);
    ASSERT_TRUE(ahead) << ahead.error().message();
    const std::vector<FileNode> read_ahead = lib.nodes_;
    // Puts the list back to its state without records, so that the second run starts from the same
    // nodes as the first and the two resulting lists can be compared.
    lib.nodes_ = before;
    auto own = extract_and_cluster_audio(lib.nodes_, lib.dir_.path(), lib.store_, 5);
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(*ahead, *own);
    EXPECT_EQ(ahead->bpm_clusters, 1u);
    EXPECT_EQ(ahead->genre_clusters, 1u);
    EXPECT_EQ(read_ahead, lib.nodes_);
}

TEST(AudioStage, TheNodeListKeepsItsOrderAndOtherNodes) {
    // Tracks between other files, some at the head of the list and some far
    // behind it: after the stage every node is where it was, the others as
    // they were, and the store holds each node as the list does.
    Library lib;
    for (int i = 0; i < 40; ++i) {
        // Selects 0 and 1, then every third index from 4 to 34, then 37, 38 and 39. Tracks thus
        // stand at both ends of the list, with runs of two text files between those in the middle.
        const bool track = i % 3 == 1 || i < 2 || i > 36;
        const std::string name = "f" + std::to_string(i) + (track ? ".mp3" : ".txt");
        FileNode& node = lib.add_node(lib.dir_ / name);
        testing::write_file(node.path, "");
    }
    lib.add("tagged.flac", {{"TITLE", "last"}});
    const std::vector<FileNode> before = lib.nodes_;

    auto counters = lib.run();
    ASSERT_TRUE(counters) << counters.error().message();
    ASSERT_EQ(lib.nodes_.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].path.native());
        // Starts from the node as it was and takes over only the new record, so a change to any
        // other field, or a swap of two nodes, fails the comparison.
        FileNode expected = before[i];
        if (!before[i].path.native().ends_with(".txt")) {
            EXPECT_TRUE(lib.nodes_[i].audio_metadata);
            expected.audio_metadata = lib.nodes_[i].audio_metadata;
        }
        EXPECT_EQ(lib.nodes_[i], expected);
    }
    EXPECT_EQ(lib.nodes_.back().audio_metadata->title, "last");
    auto stored = lib.store_.list_file_nodes();
    ASSERT_TRUE(stored);
    std::map<std::string, FileNode> listed;
    for (const FileNode& node : lib.nodes_)
        listed.emplace(node.id.value, node);
    ASSERT_EQ(stored->size(), listed.size());
    for (const FileNode& node : *stored)
        EXPECT_EQ(node, listed.at(node.id.value));
}

TEST(AudioStage, BucketWidthIsCheckedFirst) {
    struct Row {
        std::uint32_t width;
        const char* message;
    };
    const Row rows[] = {
        {0, "invalid config: audio_bpm_bucket_width must be > 0"},
        {3000000000u, "invalid config: audio_bpm_bucket_width 3000000000 exceeds i32::MAX"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        // A fresh library for each row, so neither run can see records or clusters left by the
        // other.
        Library lib;
        lib.add("a.flac", {{"TITLE", "x"}});
        auto got = lib.run(row.width);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), PipelineError::Kind::InvalidConfig);
        EXPECT_EQ(got.error().message(), row.message);
        // The track has a readable title, so the absent record shows that a refused width leaves
        // the node as it was.
        EXPECT_FALSE(lib.nodes_[0].audio_metadata);
    }
}

TEST(AudioStage, TempoBucketsAndNonsenseTempos) {
    Library lib;
    // At width 5, 124.99 and 120 both fall into the bucket that starts at 120. 125.0 belongs to
    // the next one and 0.4 to the first; each is alone there and forms no cluster.
    const char* usable[] = {"124.99", "120", "125.0", "0.4"};
    // Too large, zero, negative or not finite once read as a float. Such a tempo is counted as
    // skipped and left out of the buckets, but the track still counts as tagged.
    const char* nonsense[] = {"10000.0", "0", "-120", "inf", "NaN", "1e50", "-1e-60"};
    for (const char* bpm : usable)
        lib.add(std::string("u") + bpm + ".flac", {{"BPM", bpm}});
    for (const char* bpm : nonsense)
        lib.add(std::string("n") + bpm + ".flac", {{"BPM", bpm}});
    lib.add("untagged.flac");
    auto counters = lib.run(5);
    ASSERT_TRUE(counters) << counters.error().message();
    EXPECT_EQ(counters->skipped_nonsense_bpm, 7u);
    EXPECT_EQ(counters->bpm_clusters, 1u);
    EXPECT_EQ(counters->clustered_tracks, 2u);
    // Four usable and seven nonsense tempos make 11 tagged tracks; the untagged file is the one
    // unresolved, which gives 12 in all.
    EXPECT_EQ(counters->from_id3, 11u);
    EXPECT_EQ(counters->unresolved, 1u);
    EXPECT_EQ(counters->tracks_with_metadata + counters->unresolved, 12u);

    auto tempo = lib.clusters(ClusterType::AudioByBpm);
    ASSERT_EQ(tempo.size(), 1u);
    // The label shows whole numbers with both ends included: 120 + 5 - 1 = 124. 124.99 belongs
    // here because the bucket really ends just below 125.
    const ClusterNode& bucket = tempo.at("BPM bucket [120, 124]");
    EXPECT_EQ(bucket.members, lib.sorted_ids({0, 1}));
    EXPECT_EQ(bucket.canonical, bucket.members.front());
    EXPECT_EQ(bucket.confidence, 0.95);
    EXPECT_FALSE(bucket.contains_sacred);
    EXPECT_FALSE(bucket.assessment);
    // The only cluster has two members, and it is stored with a single edge.
    EXPECT_EQ(*lib.store_.edge_count(), 1u);
}

TEST(AudioStage, BucketBoundsNeverOverflow) {
    struct Row {
        std::uint32_t width;
        std::vector<const char*> bpms;
        const char* label;
    };
    // The upper bound is start + width - 1. Width 2147483647 starts at 0 and ends at 2147483646,
    // within a signed 32-bit integer. Width 9999 puts 9999 into the second bucket, which runs to
    // 9999 + 9999 - 1 = 19997, beyond the tempos accepted as usable.
    const Row rows[] = {
        {1, {"128", "128.9"}, "BPM bucket [128, 128]"},
        {2147483647u, {"128", "9999.99"}, "BPM bucket [0, 2147483646]"},
        {9999, {"9999", "9999.999"}, "BPM bucket [9999, 19997]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Library lib;
        for (const char* bpm : row.bpms)
            lib.add(std::string(bpm) + ".flac", {{"BPM", bpm}});
        auto counters = lib.run(row.width);
        ASSERT_TRUE(counters);
        auto tempo = lib.clusters(ClusterType::AudioByBpm);
        ASSERT_EQ(tempo.size(), 1u);
        EXPECT_EQ(tempo.begin()->first, row.label);
    }
}

TEST(AudioStage, HarmonicAndPlainKeyGroups) {
    Library lib;
    // The first three are spellings of 8A. 12A and 1A are neighbours because the numbers wrap
    // around after 12. "Am" is no Camelot key, so it groups with " am" by trimmed, upper-cased
    // text alone.
    const char* keys[] = {"8a", "8A ", "8-A", "9A", "8B", "12A", "1A", "Am", " am", "3A", "9B"};
    for (const char* key : keys)
        lib.add(std::string("k") + key + ".flac", {{"INITIALKEY", key}});
    auto counters = lib.run();
    ASSERT_TRUE(counters);
    auto by_key = lib.clusters(ClusterType::AudioByKey);
    // The map yields its labels in sorted order, so they can be compared as a list; a blank sorts
    // before "=", which puts the harmonic groups first.
    std::vector<std::string> labels;
    for (const auto& [label, cluster] : by_key)
        labels.push_back(label);
    // 3A stands alone with one track: no cluster. 9B joins through 9A and 8B.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"initial_key harmonic=1A+12A",
                                        "initial_key harmonic=8A+9A+8B+9B", "initial_key=AM"}));
    EXPECT_EQ(counters->key_clusters, 3u);
    EXPECT_EQ(by_key.at("initial_key harmonic=8A+9A+8B+9B").members,
              lib.sorted_ids({0, 1, 2, 3, 4, 10}));
    EXPECT_EQ(by_key.at("initial_key=AM").members, lib.sorted_ids({7, 8}));
}

TEST(AudioStage, CamelotKeyTexts) {
    struct Row {
        const char* text;
        std::optional<std::string> expected;
    };
    // Numbers from 1 to 12 are accepted with leading zeros or one plus sign, followed by A or B in
    // either case. Blanks, tabs, line breaks, form feeds and hyphens are dropped, but a vertical
    // tab is not.
    const Row rows[] = {
        {"8A", "8A"},   {"8a", "8A"},
        {"08A", "8A"},  {"+8A", "8A"},
        {"8 A", "8A"},  {"8-A", "8A"},
        {"12b", "12B"}, {"\t1\r\nA\f", "1A"},
        {"13A", {}},    {"0B", {}},
        {"A", {}},      {"8C", {}},
        {"Am", {}},     {"8Am", {}},
        {"", {}},       {"+A", {}},
        {"256A", {}},   {"00000000000008A", "8A"},
        {"8\vA", {}},   {"++8A", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto key = parse_camelot_key(row.text);
        EXPECT_EQ(key ? std::optional(key->text()) : std::nullopt, row.expected);
    }
}

TEST(AudioStage, GenresSourcesAndProtection) {
    Library lib;
    // Only the first two genres meet in a cluster: "House" and " house" become "house". Techno
    // stands alone, and the blank genre forms no group. The protected second track must mark the
    // whole cluster as containing something sacred.
    lib.add("a.flac", {{"GENRE", "House"}});
    lib.add("b.flac", {{"GENRE", " house"}}).is_sacred = true;
    lib.add("c.flac", {{"GENRE", "Techno"}});
    lib.add("d.flac", {{"GENRE", "   "}});
    // The id is copied at once because the reference returned by add() does not outlast the next
    // add.
    const graph::NodeId dj_id = lib.add("dj.flac").id;
    // Has a real House tag, but its "._" name keeps it out of the stage. If it were read, from_id3
    // would be 5 instead of 4.
    lib.add("._a.flac", {{"GENRE", "House"}});
    testing::write_file(lib.dir_ / "music" / "broken.flac", "not flac");
    lib.add_node(lib.dir_ / "music" / "broken.flac");
    lib.add_node(lib.dir_ / "music" / "x.ogg");

    // The device export gives dj.flac a tempo and a conflict-free record.
    namespace anlz = testing::anlz;
    // The export names its track by a path starting at the scan root, "/music/dj.flac", which is
    // how the stage can match it to the node. The grid value 12800 comes out as a tempo of 128.0.
    auto anlz_path = lib.dir_ / "PIONEER" / "USBANLZ" / "P001" / "ANLZ0000.DAT";
    std::filesystem::create_directories(anlz_path.parent_path());
    testing::write_file(
        anlz_path, anlz::file({anlz::beat_grid({{12800, 900}}), anlz::path("/music/dj.flac")}));

    auto counters = lib.run();
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->genre_clusters, 1u);
    auto genres = lib.clusters(ClusterType::AudioByGenre);
    ASSERT_EQ(genres.size(), 1u);
    EXPECT_EQ(genres.begin()->first, "genre=house");
    EXPECT_TRUE(genres.begin()->second.contains_sacred);

    EXPECT_EQ(counters->from_rekordbox, 1u);
    EXPECT_EQ(counters->from_id3, 4u);    // a blank genre still counts as a tag
    EXPECT_EQ(counters->unresolved, 1u);  // the broken file
    EXPECT_EQ(counters->truth_conflicts, 0u);

    std::map<std::string, FileNode> stored;
    auto listed = lib.store_.list_file_nodes();
    ASSERT_TRUE(listed);
    // std::move is only a cast here, and the key is a separate string made from the path, so it
    // cannot be affected when n is moved into the map.
    for (FileNode& n : *listed)
        stored.emplace(std::filesystem::path(n.path).filename().string(), std::move(n));
    EXPECT_FALSE(stored.at("._a.flac").audio_metadata);
    EXPECT_FALSE(stored.at("x.ogg").audio_metadata);
    ASSERT_TRUE(stored.at("broken.flac").audio_metadata);
    EXPECT_EQ(stored.at("broken.flac").audio_metadata->source, AudioSource::None);
    const auto& dj_record = *stored.at("dj.flac").audio_metadata;
    EXPECT_EQ(dj_record.source, AudioSource::Rekordbox);
    EXPECT_EQ(dj_record.bpm, 128.0f);
    EXPECT_EQ(dj_record.beat_grid_present, true);
    EXPECT_EQ(dj_record.sample_rate_hz, 44100u);  // stream facts still from the file
    // The pipeline's own list carries the same record.
    auto in_list = std::find_if(lib.nodes_.begin(), lib.nodes_.end(),
                                [&](const FileNode& n) { return n.id == dj_id; });
    EXPECT_EQ(in_list->audio_metadata, dj_record);
}

TEST(AudioStage, ConflictingSourcesAreCounted) {
    Library lib;
    // The tag says 100 and the export's grid gives 128. They lie more than 1.0 apart, so a
    // conflict is counted, while the track still counts as coming from Rekordbox.
    lib.add("t.flac", {{"BPM", "100"}});
    auto anlz_path = lib.dir_ / "PIONEER" / "USBANLZ" / "ANLZ0000.DAT";
    std::filesystem::create_directories(anlz_path.parent_path());
    testing::write_file(anlz_path, testing::anlz::file({testing::anlz::beat_grid({{12800, 10}}),
                                                        testing::anlz::path("/music/t.flac")}));
    auto counters = lib.run();
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->truth_conflicts, 1u);
    EXPECT_EQ(counters->from_rekordbox, 1u);
}

}  // namespace
}  // namespace zorvin::pipeline
