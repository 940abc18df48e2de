// Audio facts from the files themselves: which files count as audio, the
// tags and stream properties of one file (through TagLib), and the merge of
// those facts with what a DJ library's analysis files say about the same
// track (zorvin/scan/rekordbox.hpp). The record is AudioMetadata
// (zorvin/graph/audio_metadata.hpp).
//
// Nothing here reports an error: a file that cannot be read, is not what its
// extension says or carries no tag gives a record with source None. Pure
// apart from reading the file; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "zorvin/base/paths.hpp"
#include "zorvin/graph/audio_metadata.hpp"

namespace zorvin::audio_metadata {

// True when the last component's extension (after its last ".", not a
// leading one) is mp3, m4a, aac or flac in any ASCII case. Touches no file.
bool is_supported_audio_path(paths::PathView path);

// The tag and stream facts of one file, never writing to it. The primary tag
// of the file's type is read: ID3v2 for mp3 and aac, the MP4 item list for
// m4a, Vorbis comments for flac; any other tag in the file is ignored.
// `source` is Id3 when a title, artist, album, year, genre, tempo or key was
// found, else None; duration, bitrate and sample rate do not count towards
// it. Beat-grid, cue and conflict facts are always absent.
//
// The year comes from the recording date (else the year item) written year
// first, "YYYY[-MM[-DD[(T| )HH[:MM[:SS]]]]]" with an optional final "Z", else
// from the year item's first four characters when they are a number; the
// tempo from the decimal tempo item, else the integer one. A stream property
// of 0 is absent.
//
// Only a regular file is read (opened without blocking), and an MPEG or FLAC
// file only where tags and the first audio frames live: its head up to
// 256 KiB past the leading tags (FLAC: past its metadata blocks) and its
// last 256 KiB, so a huge file of no audio is not searched to its end. A
// file with tags but no audio frame near them keeps its tags and has no
// stream properties; a file whose head holds neither a tag nor audio gives
// nothing. ADTS ".aac" is read as MPEG: its ID3v2 tag is read, but TagLib
// reports no stream properties for it.
AudioMetadata read_id3(const std::filesystem::path& path);

// Combines the analysis record of a track (absent when it has none) with its
// tag record: descriptive tags and stream properties from `tags`; tempo, key
// and duration from `analysis` when it has them; beat-grid and cue facts from
// `analysis` only; the source Rekordbox when the analysis record has it;
// `truth_conflict` lists Bpm (tempos more than 1.0 apart) before DurationMs
// (durations more than 500 ms apart), absent when neither. Without an
// analysis record `tags` comes back unchanged.
AudioMetadata merge(std::optional<AudioMetadata> analysis, AudioMetadata tags);

}  // namespace zorvin::audio_metadata
