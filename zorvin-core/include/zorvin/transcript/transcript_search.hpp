// Searching the spoken words of every transcribed file under a folder. Reads
// sidecars only; never runs a tool and never changes a file. Bounded: a
// depth-first walk to depth 12 that follows no links, 10,000 examined files,
// .git, .hg, .svn, target, node_modules and .quillmoor-quarantine never
// entered, reading stops once the hit limit is reached. Blocks the calling
// thread while it walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zorvin/transcript/transcript_error.hpp"

namespace zorvin::transcript {

struct TranscriptSearchHit {
    std::string media_path;    // the sidecar's source_path
    std::string sidecar_path;  // as text, invalid UTF-8 replaced
    std::string snippet;       // the matching segment's whole text, unchanged
    std::size_t segment_index = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    float score = 0;  // occurrences of the query in the segment, 1 to 10000

    friend bool operator==(const TranscriptSearchHit&, const TranscriptSearchHit&) = default;
};

// The sidecar files below `root`, sorted component by component. Fails with
// SearchRootMissing or SearchRootNotDirectory (links followed).
std::expected<std::vector<std::filesystem::path>, TranscriptError> list_sidecars_under(
    const std::filesystem::path& root);

// Segments holding `query` (trimmed, ASCII case folded; blank is an error):
// the first `max_hits` found in sidecar order (0 means 50), then sorted most
// non-overlapping occurrences first, then by sidecar path and segment
// position. A sidecar that does not read is skipped. Fails with EmptyQuery
// or list_sidecars_under's error.
std::expected<std::vector<TranscriptSearchHit>, TranscriptError> search_transcripts(
    const std::filesystem::path& root, std::string_view query, std::size_t max_hits);

}  // namespace zorvin::transcript
