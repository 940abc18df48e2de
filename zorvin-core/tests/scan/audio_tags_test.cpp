/*
 * Checks how one audio file is turned into a metadata record and how that record is merged with
 * one from a Rekordbox analysis. Real MP3, FLAC and MP4 files are made in a temporary directory,
 * tagged and given to read_id3. Descriptive fields and stream facts are checked separately, since
 * either can be present without the other. Further tests cover damaged input and how far into a
 * file the reader looks. The merge tests need no files: analysis() and tags() build the two sides
 * that merge() combines.
 */
#include "zorvin/scan/audio_tags.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/mpegfile.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "support/audio_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::audio_metadata {
namespace {

using testing::Items;
using testing::TempDir;

TEST(AudioTags, SupportedPathsByExtensionAlone) {
    struct Row {
        const char* path;
        bool expected;
    };
    // None of these files exists, so the answer can come only from the text. Case is ignored and
    // only the last extension counts. A name that is nothing but ".mp3" has no extension, a
    // trailing slash does not matter, and a byte that is not valid UTF-8 must simply give false.
    const Row rows[] = {
        {"/m/Track.MP3", true},  {"/m/a.b.flac", true}, {"x.m4a", true},    {"x.AaC", true},
        {"/m/track.wav", false}, {"/m/noext", false},   {"/m/.mp3", false}, {"x.ogg", false},
        {"x.mp3/", true},        {"x.mp3.bak", false},  {"x.\xff", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(is_supported_audio_path(row.path), row.expected);
    }
}

enum class Format { Mp3, Flac, M4a };

// A one-second file of `format` carrying `items` in its primary tag.
std::filesystem::path make_tagged(const TempDir& dir, Format format, const Items& items) {
    // Indexed by the numeric value of Format, so the order must match the enumerators.
    const char* names[] = {"t.mp3", "t.flac", "t.m4a"};
    auto path = dir / names[static_cast<int>(format)];
    if (format == Format::M4a)
        testing::make_m4a(path, 1000);
    else
        testing::make_with_sox(path, 1);
    // Returning here leaves the file without added tags, which the tests of bare stream facts
    // depend on.
    if (items.empty())
        return path;
    if (format == Format::Mp3)
        testing::tag_mp3(path, items);
    else if (format == Format::Flac)
        testing::tag_flac(path, items);
    else
        testing::tag_m4a(path, items);
    return path;
}

// What the descriptive part of a record should be; stream facts are checked
// separately.
struct Expected {
    // The defaults describe a file with no usable tag, so a row can write {} for that. The rows
    // use designated initializers, which must follow declaration order; reordering these members
    // would stop them from compiling.
    AudioSource source = AudioSource::None;
    std::optional<std::string> title = {};
    std::optional<std::string> artist = {};
    std::optional<std::string> album = {};
    std::optional<std::string> genre = {};
    std::optional<std::string> initial_key = {};
    std::optional<std::uint32_t> year = {};
    std::optional<float> bpm = {};
};

void expect_descriptive(const AudioMetadata& got, const Expected& want) {
    EXPECT_EQ(got.source, want.source);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.artist, want.artist);
    EXPECT_EQ(got.album, want.album);
    EXPECT_EQ(got.genre, want.genre);
    EXPECT_EQ(got.initial_key, want.initial_key);
    EXPECT_EQ(got.year, want.year);
    // Both values are dereferenced below, so a mismatch has to end this helper here. ASSERT leaves
    // only the helper; the calling test goes on with its next row.
    ASSERT_EQ(got.bpm.has_value(), want.bpm.has_value());
    // NaN compares unequal even to itself, so an equality check would fail on a correct result.
    if (want.bpm && std::isnan(*want.bpm)) {
        EXPECT_TRUE(std::isnan(*got.bpm));
    } else if (want.bpm) {
        EXPECT_EQ(*got.bpm, *want.bpm);
    }
    // These fields belong to an analysis or to a merge, so a record read from tags alone must
    // leave them absent.
    EXPECT_FALSE(got.beat_grid_present);
    EXPECT_FALSE(got.hot_cue_count);
    EXPECT_FALSE(got.truth_conflict);
}

TEST(AudioTags, ReadsEachFormatsItemsByMeaning) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One source value stands for tags of all three formats, Vorbis comments and MP4 items
    // included.
    const auto id3 = AudioSource::Id3;
    struct Row {
        const char* name;
        Format format;
        Items items;
        // An empty expectation also means source None: a file whose only tag does not parse counts
        // as having none. An unreadable tempo beside a usable key is just dropped, and the source
        // stays Id3.
        Expected expected;
    };
    // The tempo rules differ by format. ID3 takes whole numbers only, with blanks and a plus sign
    // allowed. Vorbis takes decimals, and values beyond a float become infinity or zero. In MP4
    // the free-form BPM of 124.5 wins over tmpo 120, and tmpo 40000 must not be read as a signed
    // 16-bit number, which would give -25536. For Vorbis years, a DATE that parses wins; "2001-13"
    // has no such month, so the first four characters of the trimmed YEAR are used.
    const Row rows[] = {
        {"id3 integer tempo", Format::Mp3, {{"TBPM", "128"}}, {.source = id3, .bpm = 128.0f}},
        {"id3 tempo with decimals is no tempo", Format::Mp3, {{"TBPM", "128.5"}}, {}},
        {"id3 full tag, blanks kept",
         Format::Mp3,
         {{"TIT2", " Night Drive "},
          {"TPE1", "Ana"},
          {"TALB", "Roads"},
          {"TCON", "Deep House"},
          {"TDRC", "2019-05-03"},
          {"TKEY", " 8A "},
          {"TBPM", " +124 "}},
         {.source = id3,
          .title = " Night Drive ",
          .artist = "Ana",
          .album = "Roads",
          .genre = "Deep House",
          .initial_key = " 8A ",
          .year = 2019,
          .bpm = 124.0f}},
        {"id3 date that does not parse", Format::Mp3, {{"TDRC", "May 2019"}}, {}},
        {"vorbis decimal tempo", Format::Flac, {{"BPM", "128.5"}}, {.source = id3, .bpm = 128.5f}},
        {"vorbis year by its first four characters",
         Format::Flac,
         {{"YEAR", "1999 remastered"}},
         {.source = id3, .year = 1999}},
        {"vorbis two-digit year", Format::Flac, {{"YEAR", "99"}}, {}},
        {"vorbis date wins over year",
         Format::Flac,
         {{"DATE", "2001-02-03T04:05:06"}, {"YEAR", "1999"}},
         {.source = id3, .year = 2001}},
        {"vorbis bad date falls back to the year rule",
         Format::Flac,
         {{"DATE", "2001-13"}, {"YEAR", " 1987 "}},
         {.source = id3, .year = 1987}},
        {"vorbis NaN tempo is kept as read",
         Format::Flac,
         {{"BPM", "NaN"}},
         {.source = id3, .bpm = nan}},
        {"vorbis negative tempo", Format::Flac, {{"BPM", "-120"}}, {.source = id3, .bpm = -120.0f}},
        {"vorbis huge tempo saturates to infinity",
         Format::Flac,
         {{"BPM", "1e50"}},
         {.source = id3, .bpm = inf}},
        {"vorbis endless digits saturate too",
         Format::Flac,
         {{"BPM", std::string(400, '9')}},
         {.source = id3, .bpm = inf}},
        {"vorbis tiny tempo becomes zero",
         Format::Flac,
         {{"BPM", "1e-60"}},
         {.source = id3, .bpm = 0.0f}},
        {"vorbis tempo text",
         Format::Flac,
         {{"BPM", "fast"}, {"INITIALKEY", "Am"}},
         {.source = id3, .initial_key = "Am"}},
        {"mp4 items",
         Format::M4a,
         {{"\251nam", "Title"},
          {"\251ART", "Artist"},
          {"\251gen", "Techno"},
          {"\251day", "2020-01-01T00:00:00Z"},
          {"----:com.apple.iTunes:BPM", "124.5"},
          {"----:com.apple.iTunes:initialkey", "9B"},
          {"tmpo", "120"}},
         {.source = id3,
          .title = "Title",
          .artist = "Artist",
          .genre = "Techno",
          .initial_key = "9B",
          .year = 2020,
          .bpm = 124.5f}},
        {"mp4 integer tempo", Format::M4a, {{"tmpo", "128"}}, {.source = id3, .bpm = 128.0f}},
        {"mp4 integer tempo above 32767 stays positive",
         Format::M4a,
         {{"tmpo", "40000"}},
         {.source = id3, .bpm = 40000.0f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file names are fixed per format, so each row gets its own directory and cannot meet
        // a file tagged by an earlier one.
        TempDir dir;
        auto path = make_tagged(dir, row.format, row.items);
        expect_descriptive(read_id3(path), row.expected);
    }
}

TEST(AudioTags, StreamPropertiesWithoutTagsLeaveSourceNone) {
    TempDir dir;
    for (Format format : {Format::Mp3, Format::Flac, Format::M4a}) {
        auto path = make_tagged(dir, format, {});
        SCOPED_TRACE(path.string());
        AudioMetadata got = read_id3(path);
        EXPECT_EQ(got.source, AudioSource::None);
        ASSERT_TRUE(got.duration_ms);
        // The tolerance leaves room for encoder padding: an MP3 frame of 1152 samples at 44100 Hz
        // lasts about 26 ms, so 60 ms is a little over two frames.
        EXPECT_NEAR(static_cast<double>(*got.duration_ms), 1000.0, 60.0);
        EXPECT_EQ(got.sample_rate_hz, 44100u);
        ASSERT_TRUE(got.bitrate_kbps);
        EXPECT_GT(*got.bitrate_kbps, 0u);
    }
    AudioMetadata m4a = read_id3(make_tagged(dir, Format::M4a, {}));
    // This file is built with a stated length of 1000 ms instead of being encoded, so the duration
    // can be checked exactly.
    EXPECT_EQ(m4a.duration_ms, 1000u);
    ASSERT_TRUE(m4a.bitrate_kbps);
    EXPECT_NEAR(*m4a.bitrate_kbps, 128u, 1u);  // TagLib rounds the header's 128000 up
}

TEST(AudioTags, BadFilesGiveTheEmptyRecord) {
    TempDir dir;
    testing::write_file(dir / "empty.mp3", "");
    testing::write_file(dir / "noise.flac", std::string(4096, '\x5a'));
    // A fixed pattern of scattered bytes, the same on each run. The multiplication is unsigned and
    // wraps around, which is well defined.
    std::string noise;
    for (unsigned i = 0; i < 65536; ++i)
        noise += static_cast<char>((i * 2654435761u) >> 13);
    testing::write_file(dir / "noise.mp3", noise);
    testing::write_file(dir / "text.m4a", "not an mp4 at all");
    // An atom whose length runs far past the end of the file.
    testing::write_file(dir / "cut.m4a", std::string("\x7f\xff\xff\xff"
                                                     "ftypM4A ",
                                                     12));
    // A directory with an audio extension passes a check of the name, so the reader itself has to
    // cope with it.
    std::filesystem::create_directory(dir / "folder.mp3");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. A reader
    // that simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.flac").c_str(), 0600), 0);
    for (const char* name : {"empty.mp3", "noise.flac", "noise.mp3", "text.m4a", "cut.m4a",
                             "folder.mp3", "pipe.flac", "missing.flac"}) {
        SCOPED_TRACE(name);
        // Compared with a whole default record, so a stray stream fact fails as well as a stray
        // tag. missing.flac is never created and must give the same result.
        EXPECT_EQ(read_id3(dir / name), AudioMetadata{});
    }
}

// Bytes this process has read through read(2) and pread(2) so far, or none
// where the kernel keeps no such count.
std::optional<std::uint64_t> bytes_read_so_far() {
    // This is a Linux file. Elsewhere the open fails, the loop below ends at once, and the caller
    // gets no count.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // Each line is a name with its colon, then a number, which is why the key is compared as
    // "rchar:".
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return std::nullopt;
}

TEST(AudioTags, HugeFilesWithoutAudioFramesAreReadOnlyNearTheirTags) {
    constexpr std::uintmax_t gib = std::uintmax_t{1} << 30;
    TempDir dir;
    // Sparse gigabytes of zeros behind a real tag, or behind nothing at all.
    testing::write_file(dir / "tagged.mp3", testing::id3v2_bytes({{"TIT2", "Hollow"}}));
    testing::write_file(dir / "bare.mp3", "");
    testing::write_file(dir / "bare.flac", "");
    // Growing the files leaves holes that read as zeros, so each has the size of a long recording
    // without one being written.
    for (const char* name : {"tagged.mp3", "bare.mp3", "bare.flac"})
        std::filesystem::resize_file(dir / name, gib);

    // Taken right around the three reads, so that making the files does not count towards the
    // limit.
    const auto before = bytes_read_so_far();
    AudioMetadata tagged = read_id3(dir / "tagged.mp3");
    AudioMetadata bare_mp3 = read_id3(dir / "bare.mp3");
    AudioMetadata bare_flac = read_id3(dir / "bare.flac");
    const auto after = bytes_read_so_far();

    // The tag is kept; no audio frame means no stream facts.
    EXPECT_EQ(tagged.source, AudioSource::Id3);
    EXPECT_EQ(tagged.title, "Hollow");
    EXPECT_EQ(tagged.duration_ms, std::nullopt);
    EXPECT_EQ(tagged.bitrate_kbps, std::nullopt);
    EXPECT_EQ(bare_mp3, AudioMetadata{});
    EXPECT_EQ(bare_flac, AudioMetadata{});
    // Skipped where there is no count. The limit of 8 MiB covers all three files together, against
    // 3 GiB of content, so a scan through even one of them would exceed it.
    if (before && after) {
        EXPECT_LT(*after - *before, 8u << 20) << "three 1 GiB files were read far past their heads";
    }
}

TEST(AudioTags, FramesAfterLargeLeadingTagsAreStillFound) {
    // Cover art of 2 MiB in the tag pushes the audio far into the file; the
    // search for the first frame starts where the tags end.
    TempDir dir;
    auto path = make_tagged(dir, Format::Mp3, {{"TIT2", "Covered"}});
    {
        // The inner scope closes this file before read_id3 opens the same path.
        TagLib::MPEG::File file(path.c_str());
        ASSERT_TRUE(file.isValid());
        // Allocated with new because the tag takes ownership in addFrame and deletes the frame
        // itself.
        auto* art = new TagLib::ID3v2::AttachedPictureFrame;
        // 2u << 20 is 2 MiB. The fill byte 0x42 never looks like the start of an MPEG frame, which
        // begins with 0xFF, so a hit inside the picture is impossible.
        art->setPicture(TagLib::ByteVector(2u << 20, '\x42'));
        file.ID3v2Tag(true)->addFrame(art);
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers));
    }
    AudioMetadata got = read_id3(path);
    EXPECT_EQ(got.title, "Covered");
    ASSERT_TRUE(got.duration_ms);
    EXPECT_NEAR(static_cast<double>(*got.duration_ms), 1000.0, 60.0);

    // No tag, but 100 KiB of junk before the frames: they are still found.
    auto bare = dir / "bare.mp3";
    testing::make_with_sox(bare, 1);
    std::ifstream in(bare, std::ios::binary);
    const std::string frames((std::istreambuf_iterator<char>(in)), {});
    // 100 << 10 is 102,400 zero bytes, which still leaves the first frame inside the head window
    // of 256 KiB.
    testing::write_file(dir / "junk-first.mp3", std::string(100 << 10, '\0') + frames);
    AudioMetadata late = read_id3(dir / "junk-first.mp3");
    ASSERT_TRUE(late.duration_ms);
    EXPECT_NEAR(static_cast<double>(*late.duration_ms), 1000.0, 60.0);
}

// Returns the whole file as raw bytes; a file that cannot be opened gives an empty string, not an
// error.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AudioTags, StreamsAreFoundAnywhereInTheHeadWindow) {
    // The reader takes a file's first bytes in one read and looks further
    // only when they decide nothing; what it finds must not depend on where
    // that first read ends. Junk of zeros pushes the stream (or a tag) to
    // each side of that boundary, and past the window of 256 KiB.
    TempDir dir;
    testing::make_with_sox(dir / "bare.mp3", 1);
    testing::make_with_sox(dir / "bare.flac", 1);
    auto tagged = make_tagged(dir, Format::Mp3, {{"TIT2", "Late"}});
    const std::string mp3 = file_bytes(dir / "bare.mp3");
    const std::string flac = file_bytes(dir / "bare.flac");
    const std::string id3_mp3 = file_bytes(tagged);
    struct Row {
        const char* name;
        // A reference, so the strings made above must outlive the rows; only the junk is built
        // anew for each file.
        const std::string& stream;
        std::size_t junk;
        bool has_duration;
        std::optional<std::string> title;
    };
    constexpr std::size_t kib = 1024;
    // With 64 KiB - 2 bytes of junk, two bytes of the stream lie before the 64 KiB mark and the
    // rest behind it, which cuts FLAC's four-byte marker in half. 250 KiB still lies inside the
    // window and 300 KiB does not.
    const Row rows[] = {
        {"frame-at-start.mp3", mp3, 0, true, {}},
        {"frame-across-first-read.mp3", mp3, 64 * kib - 2, true, {}},
        {"frame-after-first-read.mp3", mp3, 64 * kib + 10, true, {}},
        {"frame-near-window-end.mp3", mp3, 250 * kib, true, {}},
        {"frame-past-window.mp3", mp3, 300 * kib, false, {}},
        {"tag-after-first-read.mp3", id3_mp3, 70 * kib, true, "Late"},
        {"marker-at-start.flac", flac, 0, true, {}},
        {"marker-across-first-read.flac", flac, 64 * kib - 2, true, {}},
        {"marker-after-first-read.flac", flac, 100 * kib, true, {}},
        {"marker-past-window.flac", flac, 300 * kib, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::write_file(dir / row.name, std::string(row.junk, '\0') + row.stream);
        AudioMetadata got = read_id3(dir / row.name);
        EXPECT_EQ(got.title, row.title);
        if (!row.has_duration) {
            // A stream past the window yields nothing at all, so the whole record is compared and
            // the duration checks are skipped.
            EXPECT_EQ(got, AudioMetadata{});
            continue;
        }
        ASSERT_TRUE(got.duration_ms);
        EXPECT_NEAR(static_cast<double>(*got.duration_ms), 1000.0, 60.0);
        EXPECT_EQ(got.sample_rate_hz, 44100u);
    }
}

TEST(AudioTags, AdtsAacIsReadThroughItsId3v2Tag) {
    TempDir dir;
    auto path = dir / "clip.aac";
    testing::make_adts(path, 40, testing::id3v2_bytes({{"TIT2", "Loop"}, {"TBPM", "96"}}));
    AudioMetadata got = read_id3(path);
    EXPECT_EQ(got.source, AudioSource::Id3);
    EXPECT_EQ(got.title, "Loop");
    EXPECT_EQ(got.bpm, 96.0f);
    // TagLib 1.13 opens ADTS as an MPEG file for its ID3v2 tag but has no
    // reader for the AAC stream, so no properties come with it.
    EXPECT_EQ(got.duration_ms, std::nullopt);
    EXPECT_EQ(got.sample_rate_hz, std::nullopt);

    auto bare = dir / "bare.aac";
    testing::make_adts(bare, 40);
    EXPECT_EQ(read_id3(bare).source, AudioSource::None);
}

// The Rekordbox side of a merge. Either value can be left out to test what happens when only the
// tags know it.
AudioMetadata analysis(std::optional<float> bpm, std::optional<std::uint64_t> duration) {
    AudioMetadata a;
    a.source = AudioSource::Rekordbox;
    a.bpm = bpm;
    a.duration_ms = duration;
    return a;
}

// Besides the two values both sides can hold, this sets a title and a bitrate that a merge has to
// take from the tags.
AudioMetadata tags(std::optional<float> bpm, std::optional<std::uint64_t> duration) {
    AudioMetadata t;
    t.source = AudioSource::Id3;
    t.title = "T";
    t.bpm = bpm;
    t.duration_ms = duration;
    t.bitrate_kbps = 320;
    t.hot_cue_count = 9;  // not a tag fact: the merge must not keep it
    return t;
}

TEST(AudioMerge, WithoutAnalysisTheTagsComeBackUnchanged) {
    AudioMetadata t = tags(120.0f, 1000);
    // With no analysis nothing is recomputed: an existing conflict list stays, and so does the hot
    // cue count that a real merge drops.
    t.truth_conflict = std::vector{AudioTruthConflict::DurationMs};
    EXPECT_EQ(merge(std::nullopt, t), t);
}

TEST(AudioMerge, ConflictThresholds) {
    using C = AudioTruthConflict;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        AudioMetadata analysis, tags;
        std::optional<std::vector<C>> expected;
    };
    // A conflict needs more than 1.0 in tempo or more than 500 ms in length, so the exact limits
    // pass. No conflict means an absent list, not an empty one. A NaN tempo or a value known to
    // one side only never conflicts. The lengths are unsigned, where a plain subtraction would
    // wrap one way, so 501 ms is tried in both directions.
    const Row rows[] = {
        {"tempo 1.0 apart", analysis(128.0f, {}), tags(129.0f, {}), std::nullopt},
        {"tempo 1.5 apart", analysis(128.0f, {}), tags(129.5f, {}), std::vector{C::Bpm}},
        {"tempo not a number", analysis(nan, {}), tags(129.5f, {}), std::nullopt},
        {"duration 500 apart", analysis({}, 200000), tags({}, 200500), std::nullopt},
        {"duration 501 apart", analysis({}, 200000), tags({}, 200501), std::vector{C::DurationMs}},
        {"duration 501 apart the other way", analysis({}, 200501), tags({}, 200000),
         std::vector{C::DurationMs}},
        {"both, tempo first", analysis(100.0f, 1000), tags(140.0f, 9000),
         std::vector{C::Bpm, C::DurationMs}},
        {"tag tempo missing", analysis(128.0f, {}), tags({}, {}), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(merge(row.analysis, row.tags).truth_conflict, row.expected);
    }
}

TEST(AudioMerge, FieldsComeFromTheirSource) {
    AudioMetadata a = analysis(128.0f, 215340);
    a.beat_grid_present = true;
    a.initial_key = "8A";
    a.title = "analysis title is ignored";
    // The tempos lie 0.4 apart and the lengths 340 ms, both within the limits. The analysis values
    // are therefore kept without a conflict being noted.
    AudioMetadata merged = merge(a, tags(128.4f, 215000));
    EXPECT_EQ(merged.source, AudioSource::Rekordbox);
    EXPECT_EQ(merged.title, "T");
    EXPECT_EQ(merged.bitrate_kbps, 320u);
    EXPECT_EQ(merged.bpm, 128.0f);
    EXPECT_EQ(merged.duration_ms, 215340u);
    EXPECT_EQ(merged.initial_key, "8A");
    EXPECT_EQ(merged.beat_grid_present, true);
    EXPECT_FALSE(merged.hot_cue_count);
    EXPECT_FALSE(merged.truth_conflict);

    // An analysis that lacks tempo and length must not erase those of the tags.
    AudioMetadata no_tempo = analysis({}, {});
    AudioMetadata tag_only = merge(no_tempo, tags(99.0f, 5000));
    EXPECT_EQ(tag_only.bpm, 99.0f);
    EXPECT_EQ(tag_only.duration_ms, 5000u);

    // Only a Rekordbox record may claim the source: here the result stays Id3, although the other
    // record brings a tempo.
    AudioMetadata not_rekordbox = analysis(1.0f, {});
    not_rekordbox.source = AudioSource::Filename;
    EXPECT_EQ(merge(not_rekordbox, tags({}, {})).source, AudioSource::Id3);
}

}  // namespace
}  // namespace zorvin::audio_metadata
