/*
 * Tests the reader of single analysis files and the walk that gathers them from a device folder.
 * Inputs are real files in a temporary folder, with bytes put together from sections by the anlz
 * helpers. The first tests look at one file: tempo, duration, cues, path text and damaged bytes.
 * The later ones lay out whole export trees and check which files end up in the map and under
 * which key.
 */
#include "zorvin/scan/rekordbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/anlz_writer.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::rekordbox {
namespace {

namespace anlz = testing::anlz;
using audio_metadata::AudioMetadata;
using audio_metadata::AudioSource;
using testing::TempDir;

// The outer result of read_anlz_file says whether the bytes could be parsed, the inner one whether
// they named a track. A parse error is recorded as a test failure here, so a nullopt without such
// a failure means there was no path section.
std::optional<std::pair<std::string, AudioMetadata>> read_bytes(const TempDir& dir,
                                                                const std::string& bytes) {
    auto p = dir / "ANLZ0000.DAT";
    testing::write_file(p, bytes);
    auto got = read_anlz_file(p);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::nullopt;
}

AudioMetadata facts(const TempDir& dir, std::vector<std::string> sections) {
    // A file without a path section gives no record, so one is added to make the other facts
    // visible.
    sections.push_back(anlz::path("/t.mp3"));
    auto got = read_bytes(dir, anlz::file(sections));
    return got ? got->second : AudioMetadata{};
}

TEST(AnlzFile, MedianTempoRoundedToHundredths) {
    struct Row {
        std::vector<std::vector<std::uint16_t>> grids;
        std::optional<float> bpm;
    };
    // Tempos are stored in hundredths, so 12800 is 128. With an even number of beats the two
    // middle values are averaged: 12800 and 12850 give 128.25, while 12801 and 12802 give 128.015,
    // which must come out as 128.01. An empty grid and no grid at all both leave the tempo unset.
    const Row rows[] = {
        {{{12800, 12800, 12850}}, 128.0f},
        {{{12800, 12850}}, 128.25f},
        {{{12801, 12802}}, 128.01f},
        {{{12850}, {12000, 12000}}, 120.0f},  // every grid adds its tempos
        {{{}}, std::nullopt},
        {{}, std::nullopt},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.grids));
        std::vector<std::string> sections;
        for (const auto& grid : row.grids) {
            std::vector<anlz::Beat> beats;
            // The beat time plays no part in the tempo, so all beats share one.
            for (std::uint16_t t : grid)
                beats.push_back({t, 1000});
            sections.push_back(anlz::beat_grid(beats));
        }
        EXPECT_EQ(facts(dir, sections).bpm, row.bpm);
    }
}

TEST(AnlzFile, LastBeatOfTheLastNonEmptyGridIsTheDuration) {
    TempDir dir;
    // The unknown section in between must be stepped over, and the empty grid at the end must not
    // wipe the duration found before it.
    AudioMetadata got = facts(dir, {anlz::beat_grid({{12800, 500}, {12800, 215340}}),
                                    anlz::other("PWAV", 40), anlz::beat_grid({})});
    EXPECT_EQ(got.source, AudioSource::Rekordbox);
    EXPECT_EQ(got.duration_ms, 215340u);
    EXPECT_EQ(got.beat_grid_present, true);
    EXPECT_EQ(got.bpm, 128.0f);
    EXPECT_FALSE(got.hot_cue_count);
    EXPECT_FALSE(got.title);

    AudioMetadata empty_grid = facts(dir, {anlz::beat_grid({})});
    EXPECT_FALSE(empty_grid.beat_grid_present);
    EXPECT_FALSE(empty_grid.duration_ms);
}

TEST(AnlzFile, HotCuesCountedAcrossListsMemoryCuesNot) {
    TempDir dir;
    // Cue number 0 marks a memory cue: 1 and 2 from the first list and 3 from the second make
    // three hot cues.
    EXPECT_EQ(
        facts(dir, {anlz::cue_list({1, 2, 0}), anlz::extended_cue_list({0, 3})}).hot_cue_count, 3u);
    EXPECT_FALSE(facts(dir, {anlz::cue_list({0, 0})}).hot_cue_count);
}

TEST(AnlzFile, PathTextAndFilesWithoutOne) {
    TempDir dir;
    auto named = read_bytes(dir, anlz::file({anlz::path("/a"), anlz::path("/Contents/B.mp3")}));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->first, "/Contents/B.mp3");  // a later path section wins

    // "é", a character beyond the BMP as a surrogate pair, then a lone surrogate.
    auto wide =
        read_bytes(dir, anlz::file({anlz::path_units({'/', 0xE9, 0xD83C, 0xDFB5, 0xDC00})}));
    ASSERT_TRUE(wide);
    // The stored units become UTF-8: 0xE9 takes two bytes, the pair D83C DFB5 joins to U+1F3B5 in
    // four, and the lone DC00 is replaced by U+FFFD instead of failing the file.
    EXPECT_EQ(wide->first, "/\xC3\xA9\xF0\x9F\x8E\xB5\xEF\xBF\xBD");

    // Valid sections without a path are not an error; the file just yields no record.
    EXPECT_EQ(read_bytes(dir, anlz::file({anlz::beat_grid({{12800, 1}}), anlz::cue_list({1})})),
              std::nullopt);
}

// Replaces the four bytes at `at` with `value`.
std::string patched(std::string bytes, std::size_t at, std::uint32_t value) {
    // Four bytes go out and four come in, so offsets further on stay correct.
    bytes.replace(at, 4, anlz::be(value, 4));
    return bytes;
}

TEST(AnlzFile, MalformedBytesAreOneParseError) {
    const std::string grid = anlz::beat_grid({{12800, 1}});
    const std::string good = anlz::file({grid, anlz::cue_list({1}), anlz::path("/x")});
    const std::size_t first = 28;  // where the first section starts
    const std::size_t cues = first + grid.size();
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Each row breaks one thing in the good file. Offset 8 of the file holds its length; within a
    // section, offset 4 holds the header length and offset 8 the whole length. A length of zero
    // matters because a reader that advances by it would never move on, and the huge counts
    // because they promise far more entries than the section has room for.
    const Row rows[] = {
        {"empty", ""},
        {"not PMAI", "PMAX" + good.substr(4)},
        {"truncated", good.substr(0, good.size() - 3)},
        {"file length past the end", patched(good, 8, good.size() + 1)},
        {"section length past the end", patched(good, first + 8, 1u << 30)},
        {"section of size zero", patched(good, first + 8, 0)},
        {"section header longer than the section", patched(good, first + 4, 64)},
        {"huge beat count", patched(good, first + 20, 0xFFFFFFFF)},
        {"huge cue count",
         good.substr(0, cues + 18) + anlz::be(0xFFFF, 2) + good.substr(cues + 20)},
        {"path length past its section", patched(good, good.size() - 6 - 4, 0x7FFFFFFF)},
    };
    TempDir dir;
    auto p = dir / "ANLZ0000.DAT";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::write_file(p, row.bytes);
        auto got = read_anlz_file(p);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), AnlzReadError::Kind::Parse);
    }
    // Every cut of a good file is survived.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // The empty file is included, and so are cuts that fall exactly between two sections.
        testing::write_file(p, good.substr(0, n));
        EXPECT_FALSE(read_anlz_file(p)) << n;
    }
    auto missing = read_anlz_file(dir / "nope.DAT");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AnlzReadError::Kind::Open);
    // Error 2 is ENOENT, so the message has to carry the system's reason and not just say that
    // opening failed.
    EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos);
}

void put(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    testing::write_file(p, bytes);
}

// A minimal valid file: one beat, so the median is the given tempo, and the path under which the
// track is stored.
std::string track(std::string_view stored, std::uint16_t tempo) {
    return anlz::file({anlz::beat_grid({{tempo, 1000}}), anlz::path(stored)});
}

TEST(DeviceExport, ReadsEveryAnalysisFileBelowTheExportFolder) {
    TempDir dir;
    // Only the first two files below may give a record. The depth of the folder does not matter,
    // but the name must be ANLZ0000.DAT in exactly this case. Damaged files, files without a path
    // and a folder of that name are passed over without stopping the walk.
    const auto usb = dir / "PIONEER" / "USBANLZ";
    put(usb / "P016" / "0000875E" / "ANLZ0000.DAT", track("/Contents/Artist/Track.mp3", 12800));
    put(usb / "deep" / "er" / "still" / "ANLZ0000.DAT", track("Contents/Other.flac", 9000));
    put(usb / "P017" / "ANLZ0000.EXT", track("/Contents/ext.mp3", 12800));
    put(usb / "P018" / "anlz0000.dat", track("/Contents/lower.mp3", 12800));
    put(usb / "P019" / "ANLZ0000.DAT", "garbage");
    put(usb / "P020" / "ANLZ0000.DAT", anlz::file({anlz::beat_grid({{12800, 1}})}));
    std::filesystem::create_directories(usb / "P021" / "ANLZ0000.DAT");  // a folder, not a file

    DeviceExport got = read_device_export(dir.path());
    ASSERT_EQ(got.size(), 2u);
    // Stored paths are relative to the device, with or without a leading slash. Joining one that
    // starts with a slash by the path operator would drop the device folder, so the slash must not
    // take part.
    auto hit = got.find(dir / "Contents" / "Artist" / "Track.mp3");
    ASSERT_NE(hit, got.end());
    EXPECT_EQ(hit->second.bpm, 128.0f);
    // Keys compare by component, as node paths do.
    EXPECT_TRUE(got.contains(dir.path().string() + "//Contents/./Other.flac"));
}

TEST(DeviceExport, SameTrackTwiceKeepsOneRecord) {
    TempDir dir;
    const auto usb = dir / "PIONEER" / "USBANLZ";
    put(usb / "A" / "ANLZ0000.DAT", track("/C/t.mp3", 12000));
    put(usb / "B" / "ANLZ0000.DAT", track("/C/t.mp3", 13000));
    DeviceExport got = read_device_export(dir.path());
    ASSERT_EQ(got.size(), 1u);
    const float bpm = *got.begin()->second.bpm;
    // Directory order is unspecified, so either file may supply the record; the test only demands
    // that one of the two survives whole.
    EXPECT_TRUE(bpm == 120.0f || bpm == 130.0f);
}

// A folder below PATH_MAX's reach cannot be opened by its path (not even by
// root): one unreadable folder among readable ones.
class TooDeepFolder {
  public:
    // Twenty nested names of 250 characters exceed Linux's PATH_MAX of 4096, while a single name
    // stays under the limit of 255. Each level is created and opened relative to its parent's
    // descriptor, so no call is given the long path.
    explicit TooDeepFolder(const std::filesystem::path& parent) : parent_(parent) {
        int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int depth = 0; depth < kDepth && fd >= 0; ++depth) {
            ::mkdirat(fd, kName.c_str(), 0755);
            const int child = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            // The child is opened before the parent is closed, so at most two descriptors are open
            // at a time. A failed open leaves -1, which ends the loop.
            fd = child;
        }
        if (fd >= 0)
            ::close(fd);
    }
    // std::filesystem cannot remove what it cannot name: from the bottom up.
    ~TooDeepFolder() { remove_below(::open(parent_.c_str(), O_RDONLY | O_DIRECTORY), 0); }

  private:
    static constexpr int kDepth = 20;
    inline static const std::string kName = std::string(250, 'd');

    // Takes over fd and closes it. The recursion comes first because a folder must be empty before
    // it can be removed. At the deepest level there is no child, so that unlinkat fails and is
    // ignored.
    static void remove_below(int fd, int depth) {
        if (fd < 0)
            return;
        if (depth < kDepth)
            remove_below(::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY), depth + 1);
        ::unlinkat(fd, kName.c_str(), AT_REMOVEDIR);
        ::close(fd);
    }

    std::filesystem::path parent_;
};

TEST(DeviceExport, FoldersThatCannotBeReadAreSkippedAndTheWalkGoesOn) {
    TempDir dir;
    const auto usb = dir / "PIONEER" / "USBANLZ";
    std::vector<std::string> stored;
    for (int i = 0; i < 6; ++i) {
        stored.push_back("/Contents/t" + std::to_string(i) + ".mp3");
        put(usb / ("P" + std::to_string(i)) / "ANLZ0000.DAT", track(stored.back(), 12000));
    }
    // The unreadable chain sits beside a good file in P3, so the walk has to keep that one too.
    std::filesystem::create_directories(usb / "P3" / "deep");
    // Declared after dir and therefore destroyed first, which clears the chain before the
    // temporary folder goes.
    const TooDeepFolder deep(usb / "P3" / "deep");

    const DeviceExport got = read_device_export(dir.path());
    EXPECT_EQ(got.size(), stored.size());
    for (const std::string& track_path : stored)
        EXPECT_TRUE(got.contains(dir.path().string() + track_path)) << track_path;
}

TEST(DeviceExport, NoExportFolderIsAnEmptyMap) {
    // Three ways to have no export: no PIONEER folder, a plain file in place of USBANLZ, and a
    // device folder that does not exist.
    TempDir plain;
    EXPECT_TRUE(read_device_export(plain.path()).empty());
    TempDir file_instead;
    std::filesystem::create_directory(file_instead / "PIONEER");
    testing::write_file(file_instead / "PIONEER" / "USBANLZ", "");
    EXPECT_TRUE(read_device_export(file_instead.path()).empty());
    EXPECT_TRUE(read_device_export(plain / "missing").empty());
}

}  // namespace
}  // namespace zorvin::rekordbox
