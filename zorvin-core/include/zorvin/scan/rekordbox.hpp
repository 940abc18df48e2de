// The analysis files that Rekordbox exports to a DJ device: one
// "ANLZ0000.DAT" per track below "PIONEER/USBANLZ", holding the track's beat
// grid, cue points and path on the device. The audio stage reads them once
// per scan into a map from track path to AudioMetadata and merges each hit
// with the track's own tags (zorvin/scan/audio_tags.hpp). Nothing is ever written
// below the export folder.
//
// The files are parsed by our own code (src/scan/rekordbox/): any bytes are
// survived, a malformed file is skipped. Free functions with no state; safe
// on any thread.
#pragma once

#include <compare>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "zorvin/graph/audio_metadata.hpp"

namespace zorvin::rekordbox {

// Why one analysis file was not read. Never shown to anyone: the export
// reader skips such files.
class AnlzReadError {
  public:
    enum class Kind { Open, Parse };

    static AnlzReadError open(std::filesystem::path path, int errnum);
    static AnlzReadError parse(std::filesystem::path path, std::string reason);

    Kind kind() const { return kind_; }
    // "cannot open {path}: {os error}" or "cannot parse {path} as ANLZ: {reason}".
    std::string message() const;

  private:
    AnlzReadError(Kind kind, std::filesystem::path path, std::string detail)
        : kind_(kind), path_(std::move(path)), detail_(std::move(detail)) {}

    Kind kind_;
    std::filesystem::path path_;
    std::string detail_;
};

// Orders paths component by component, so "a//b" and "a/b" are one key.
struct PathOrder {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

using DeviceExport = std::map<std::filesystem::path, audio_metadata::AudioMetadata, PathOrder>;

// One analysis file, read whole (a file over 64 MiB is a Parse error): the
// track path it names and its facts, source Rekordbox, with only bpm (the
// median beat tempo, to two decimals), duration_ms (the last beat's time,
// with beat_grid_present) and hot_cue_count (cues numbered above 0,
// saturating) present when the file has them. Absent when the file has no
// path section. Fails when the file cannot be opened or does not parse; the
// file is closed on every path.
std::expected<std::optional<std::pair<std::string, audio_metadata::AudioMetadata>>, AnlzReadError>
read_anlz_file(const std::filesystem::path& path);

// Every "ANLZ0000.DAT" (exact name, any depth, symbolic links not followed
// into folders) below root/PIONEER/USBANLZ, keyed by its track path joined
// onto `root` (one leading "/" removed). A later file naming the same track
// replaces an earlier one. A folder, entry or file that cannot be read is
// skipped and the rest is read; empty when there is no export; never fails.
DeviceExport read_device_export(const std::filesystem::path& root);

}  // namespace zorvin::rekordbox
