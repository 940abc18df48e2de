/*
 * Checks the search over transcript sidecars on real files in temporary folders: which queries and
 * roots are refused, how matches are scored and ordered, where a limit cuts off, and which folders
 * the walk enters. Sidecars are written through the library's own writer, searched or listed, and
 * the hits are flattened to short strings so that order, segment and score are compared at once.
 */
#include "zorvin/transcript/transcript_search.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "zorvin/transcript/transcript.hpp"

namespace {

using zorvin::testing::TempDir;
using zorvin::testing::write_file;
namespace transcript = zorvin::transcript;

// Segments run back to back, one second each, so segment 1 covers 1000 to 2000 ms. A failed ASSERT
// here returns from this helper alone; the calling test carries on.
void write_transcript(const std::filesystem::path& path, std::vector<std::string> texts) {
    auto sidecar = transcript::TranscriptSidecar::empty_for(path.parent_path() / "media.wav",
                                                            transcript::TranscriptTier::Local);
    std::uint64_t at = 0;
    for (auto& text : texts) {
        sidecar.segments.push_back({at, at + 1000, std::move(text)});
        at += 1000;
    }
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(transcript::write_sidecar(path, sidecar));
}

// Renders a hit as relative path, segment index and score, for example "a/x.transcript.json#0=3".
// The cast drops any fraction of the score.
std::vector<std::string> hit_places(const std::vector<transcript::TranscriptSearchHit>& hits,
                                    const std::filesystem::path& root) {
    std::vector<std::string> places;
    for (const auto& hit : hits)
        places.push_back(std::filesystem::path(hit.sidecar_path).lexically_relative(root).string() +
                         "#" + std::to_string(hit.segment_index) + "=" +
                         std::to_string(static_cast<int>(hit.score)));
    return places;
}

TEST(TranscriptSearch, RefusesBadQueriesAndRoots) {
    TempDir dir;
    write_file(dir / "file", "x");
    using Kind = transcript::TranscriptError::Kind;
    const struct {
        std::filesystem::path root;
        std::string query;
        Kind kind;
        std::string error;
    } rows[] = {
        {"/definitely/not/here", " \t ", Kind::EmptyQuery,
         "transcript search query must be non-empty"},
        {dir / "missing", "x", Kind::SearchRootMissing,
         "transcript search root does not exist: " + (dir / "missing").string()},
        {dir / "file", "x", Kind::SearchRootNotDirectory,
         "transcript search root is not a directory: " + (dir / "file").string()},
    };
    // The first row has both a blank query and a missing root, and expects EmptyQuery, so the
    // query must be checked before the root.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        const auto hits = transcript::search_transcripts(row.root, row.query, 0);
        ASSERT_FALSE(hits);
        EXPECT_EQ(hits.error().kind(), row.kind);
        EXPECT_EQ(hits.error().message(), row.error);
    }
}

TEST(TranscriptSearch, CountsScoresAndRanks) {
    TempDir dir;
    write_transcript(dir / "a/x.transcript.json", {"say hello HELLO hello", "hello hello"});
    write_transcript(dir / "a/y.transcript.json", {"nothing", "Hello and hello", "aaaa"});
    write_file(dir / "a/broken.transcript.json", "{not json");
    // The query is trimmed and matched without regard to ASCII case. "say hello HELLO hello"
    // scores 3 and comes first; the two segments scoring 2 follow in path order. The unparsable
    // sidecar is passed over without failing the search.
    const auto hits = transcript::search_transcripts(dir.path(), "  Hello ", 0);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(hit_places(*hits, dir.path()),
              (std::vector<std::string>{"a/x.transcript.json#0=3", "a/x.transcript.json#1=2",
                                        "a/y.transcript.json#1=2"}));
    EXPECT_EQ(hits->front().snippet, "say hello HELLO hello");
    EXPECT_EQ(hits->front().media_path, (dir / "a/media.wav").string());
    EXPECT_EQ(hits->back().start_ms, 1000u);
    EXPECT_EQ(hits->back().end_ms, 2000u);

    // Matches do not overlap: "aa" is found in "aaaa" at offsets 0 and 2, giving 2 rather than 3.
    const auto overlapping = transcript::search_transcripts(dir.path(), "aa", 0);
    ASSERT_TRUE(overlapping);
    ASSERT_EQ(overlapping->size(), 1u);
    EXPECT_EQ(overlapping->front().score, 2.0f);

    // Case folding stops at ASCII, so É does not match é.
    write_transcript(dir / "b/accents.transcript.json", {"café"});
    EXPECT_TRUE(transcript::search_transcripts(dir.path(), "CAFÉ", 0)->empty());
}

TEST(TranscriptSearch, LimitStopsReadingInPathOrder) {
    TempDir dir;
    write_transcript(dir / "1.transcript.json", {"x", "x"});
    write_transcript(dir / "2.transcript.json", {"x x x x"});
    // The limit is filled in path order before scores matter: the first file supplies both hits,
    // and the segment scoring 4 in the second file is left out.
    const auto hits = transcript::search_transcripts(dir.path(), "x", 2);
    ASSERT_TRUE(hits);
    EXPECT_EQ(hit_places(*hits, dir.path()),
              (std::vector<std::string>{"1.transcript.json#0=1", "1.transcript.json#1=1"}));

    std::vector<std::string> many(60, "x");
    write_transcript(dir / "0.transcript.json", many);
    // A limit of 0 means the default of 50, not unlimited; 63 segments match here.
    EXPECT_EQ(transcript::search_transcripts(dir.path(), "x", 0)->size(), 50u);
}

TEST(TranscriptSearch, WalkSkipsToolFoldersAndStopsAtDepthTwelve) {
    TempDir dir;
    for (const char* skipped : {".git", "node_modules", "target", ".quillmoor-quarantine"})
        write_transcript(dir / "p" / skipped / "s.transcript.json", {"word"});
    // Skipped names are compared case-sensitively, so "Target" is still walked.
    write_transcript(dir / "p/Target/s.transcript.json", {"word"});
    std::filesystem::path eleven = dir.path();
    for (int i = 0; i < 11; ++i)
        eleven /= "d";
    // Below eleven folders this file sits at depth 12 and is listed; the one a folder further
    // down, at 13, is not.
    write_transcript(eleven / "deep.transcript.json", {"word"});
    write_transcript(eleven / "d" / "deeper.transcript.json", {"word"});
    std::filesystem::create_directories(dir / "links");
    // Following this link would list the Target sidecar a second time.
    std::filesystem::create_directory_symlink(dir / "p" / "Target", dir / "links" / "to-target");

    const auto listed = transcript::list_sidecars_under(dir.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<std::filesystem::path>{eleven / "deep.transcript.json",
                                                           dir / "p/Target/s.transcript.json"}));

    // The skip rule covers the root as well: searching a folder named node_modules succeeds with
    // no hits.
    write_transcript(dir / "node_modules/s.transcript.json", {"word"});
    const auto inside = transcript::search_transcripts(dir / "node_modules", "word", 0);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->empty());
}

}  // namespace
