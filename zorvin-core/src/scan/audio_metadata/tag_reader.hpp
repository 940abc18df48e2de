// The audio tag reader: TagLib behind one call that gives the raw facts of a
// file's primary tag and stream properties, before any parsing. The parsing
// rules (dates, tempos, which facts count) live in read_id3.cpp. This is the
// only user of TagLib: it opens files through BoundedStream, read-only (a
// TagLib file stream would open the file for update), with the fast read
// style, and one table of native item names per format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvin::audio_metadata::detail {

// The first text value of each item the system uses, by meaning; absent when
// the tag has no such item.
struct RawTag {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::string> recording_date;
    std::optional<std::string> year;
    std::optional<std::string> decimal_tempo;
    std::optional<std::string> integer_tempo;
    std::optional<std::string> initial_key;
};

struct RawAudioFile {
    std::uint64_t duration_ms = 0;   // 0 when the reader reports none
    std::uint32_t bitrate_kbps = 0;  // 0 when the reader reports none
    std::uint32_t sample_rate_hz = 0;
    std::optional<RawTag> tag;  // the primary tag of the file's type, if it has one
};

enum class FileKind { Mpeg, Mp4, Flac };

// Reads the file at `path` as `kind`, read-only. Absent on any failure: no
// such file, unreadable, content not of that kind, or a library error.
std::optional<RawAudioFile> read_raw(const std::filesystem::path& path, FileKind kind);

}  // namespace zorvin::audio_metadata::detail
