/*
 * Finds transcript sidecars below a folder and searches their segments for a phrase.
 * list_sidecars_under walks the tree within fixed bounds and sorts the paths, which makes the
 * result independent of directory order. search_transcripts reads the files in that order, counts
 * matches per segment until it has enough hits, and only then ranks them. Ranking therefore orders
 * the hits collected and does not look for better ones further on.
 */
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/base/try.hpp"
#include "zorvin/scan/sidecar_name.hpp"
#include "zorvin/transcript/transcript.hpp"
#include "zorvin/transcript/transcript_search.hpp"

namespace zorvin::transcript {

namespace {

// The root is depth 0, so folders at depths 0 to 11 are listed, twelve levels in all.
constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxExaminedFiles = 10'000;
constexpr std::size_t kDefaultHits = 50;
// Caps the count within one segment, and so the highest score a hit can have.
constexpr std::size_t kMaxOccurrences = 10'000;
constexpr std::array<std::string_view, 6> kSkippedDirs = {
    ".hg", ".git", ".svn", "target", "node_modules", ".quillmoor-quarantine"};

// A path without a last name, such as "/", is not skipped. Names are compared whole, so "targets"
// is entered although "target" is not.
bool is_skipped_dir(const std::filesystem::path& dir) {
    const std::optional<std::string> name = paths::file_name(dir);
    if (!name)
        return false;
    const std::string shown = text::lossy_utf8(*name);
    return std::find(kSkippedDirs.begin(), kSkippedDirs.end(), shown) != kSkippedDirs.end();
}

struct Walk {
    std::vector<std::filesystem::path> sidecars;
    std::size_t examined = 0;

    // Depth first, in the order the directories yield their entries; false
    // once the file budget is spent.
    bool visit(const std::filesystem::path& dir, int depth) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code kind_ec;
            // Looks at the entry itself and not at what a link points to. A link is then neither
            // folder nor regular file and is passed over, which keeps the walk inside the tree and
            // free of loops.
            const std::filesystem::file_status status = it->symlink_status(kind_ec);
            if (kind_ec)
                continue;
            if (std::filesystem::is_directory(status)) {
                // Entries at the deepest level are seen, folders there not entered.
                const bool enter = depth + 1 < kMaxDepth && !is_skipped_dir(it->path());
                // A false from below is passed up at once, so a spent budget stops the whole walk
                // and not just one folder.
                if (enter && !visit(it->path(), depth + 1))
                    return false;
                continue;
            }
            if (!std::filesystem::is_regular_file(status))
                continue;
            // Each regular file counts towards the budget, sidecar or not; the walk stops on
            // meeting file 10,001.
            if (examined == kMaxExaminedFiles)
                return false;
            ++examined;
            if (sidecar_name::is_transcript_sidecar_path(it->path()))
                sidecars.push_back(it->path());
        }
        return true;
    }
};

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// or the search would never advance; search_transcripts turns such queries away.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle);
         at != std::string_view::npos && count < kMaxOccurrences;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace

std::expected<std::vector<std::filesystem::path>, TranscriptError> list_sidecars_under(
    const std::filesystem::path& root) {
    struct stat info {};
    // Follows links, unlike the walk, so the root itself may be a link to a folder.
    if (::stat(root.c_str(), &info) != 0)
        return std::unexpected(TranscriptError::search_root_missing(root));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(TranscriptError::search_root_not_directory(root));
    Walk walk;
    // A root that is itself a skipped folder gives an empty list, not an error. The walk's result
    // is not used: when the budget runs out, the sidecars found so far are returned.
    if (!is_skipped_dir(root))
        walk.visit(root, 0);
    std::sort(walk.sidecars.begin(), walk.sidecars.end(),
              [](const auto& a, const auto& b) { return paths::compare(a, b) < 0; });
    // The vector is a member of walk, so a plain return would copy it.
    return std::move(walk.sidecars);
}

std::expected<std::vector<TranscriptSearchHit>, TranscriptError> search_transcripts(
    const std::filesystem::path& root, std::string_view query, std::size_t max_hits) {
    const std::string_view trimmed = text::trim_white_space(query);
    if (trimmed.empty())
        return std::unexpected(TranscriptError::empty_query());
    const std::string needle = text::ascii_lower(trimmed);
    const auto sidecars = ZORVIN_TRY(list_sidecars_under(root));
    // Zero asks for the default of 50 hits and does not mean none or unlimited.
    const std::size_t limit = max_hits == 0 ? kDefaultHits : max_hits;

    std::vector<TranscriptSearchHit> hits;
    for (const auto& path : sidecars) {
        if (hits.size() >= limit)
            break;
        auto sidecar = read_sidecar(path);
        // One unreadable or invalid sidecar must not fail the search, so it is passed over.
        if (!sidecar)
            continue;
        for (std::size_t i = 0; i < sidecar->segments.size() && hits.size() < limit; ++i) {
            const TranscriptSegment& segment = sidecar->segments[i];
            const std::size_t count = count_occurrences(text::ascii_lower(segment.text), needle);
            if (count == 0)
                continue;
            // The hit shows the segment's original text, not the lowered copy used for matching.
            // The score is the number of matches, at most 10,000, which a float holds exactly.
            hits.push_back({sidecar->source_path, paths::display(path), segment.text, i,
                            segment.start_ms, segment.end_ms, static_cast<float>(count)});
        }
    }
    // Highest score first; equal scores go by sidecar path and then by place in the transcript, so
    // the order is the same on each run.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.sidecar_path != b.sidecar_path)
            return a.sidecar_path < b.sidecar_path;
        return a.segment_index < b.segment_index;
    });
    return hits;
}

}  // namespace zorvin::transcript
