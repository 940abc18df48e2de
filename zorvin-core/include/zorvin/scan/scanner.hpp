// The scanner: one walk of a root folder into the list of its regular files,
// then a data-parallel pass over them for sizes, times, media type, the
// protection flag and, in the full mode, the content hash and the image
// fingerprint. In every mode a file whose relative path, size and
// modification time (to the nanosecond) match an entry of the previous
// checkpoint takes its hash from there. Cloud placeholders
// (zorvin/scan/cloud_sparse.hpp) are listed but never hashed or
// fingerprinted, as reading them would download them. Symbolic links and
// Finder aliases are listed as skipped entries and never followed; only the
// root itself is followed. Progress goes to a callback and, as "[walk]"
// (every 10 s) and "[scan]" (every 10,000 files) lines, to standard error.
// The scanner writes nothing to the store.
//
// Every file is opened without following a link or blocking, so a link or
// named pipe put in a listed file's place cannot redirect or stall the scan,
// and is hashed only when the open descriptor is a regular file. In the full
// mode a file of at most 64 KiB is read and hashed by the walk itself while
// its directory is open, and is not opened again for its hash.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorvin/base/hash_text.hpp"
#include "zorvin/base/inline_text.hpp"
#include "zorvin/base/optional_box.hpp"
#include "zorvin/base/optional_instant.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/base/text_path.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/media_type.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::scanner {

// How deep a scan goes. Quick walks at most `depth` + 1 levels below the
// root and hashes nothing; metadata walks everything and hashes nothing;
// full walks everything and hashes contents and fingerprints images.
struct QuickInventory {
    std::uint32_t depth = 2;
    friend bool operator==(const QuickInventory&, const QuickInventory&) = default;
};
struct MetadataOnly {
    friend bool operator==(const MetadataOnly&, const MetadataOnly&) = default;
};
struct Full {
    friend bool operator==(const Full&, const Full&) = default;
};
using ScanMode = std::variant<QuickInventory, MetadataOnly, Full>;

// "quick_inventory", "metadata_only" or "full": the name in results and statistics.
std::string_view mode_name(const ScanMode& mode);
// "quick", "metadata" or "full": the name in log lines.
std::string_view mode_log_name(const ScanMode& mode);

struct ScanConfig {
    std::filesystem::path root;
    std::string volume_id;
    policy::SacredPathConfig sacred_paths;
    ScanMode mode = MetadataOnly{};
    // A file larger than this gets fingerprint::sampled_blake3 over its
    // first and last bytes instead of the hash of its whole content.
    std::uint64_t hash_sample_threshold_bytes = 10'737'418'240;
    std::uint64_t hash_sample_head_bytes = 1'048'576;
    std::uint64_t hash_sample_tail_bytes = 1'048'576;
    // How many files the last-used probe may ask about; 0: every file.
    std::uint64_t last_used_probe_limit = 0;
    bool last_used_probe = false;
};

// The scanner reports the stages "walk" and "scan"; the pipeline reports
// each named stage as it begins, and its caller may report its own steps
// after the pipeline's. Once the per-file phase has ended the file and byte
// counters stay those of its last report.
struct ScanProgress {
    std::string stage;
    std::uint64_t processed_files = 0;
    std::optional<std::uint64_t> total_files;  // absent while walking
    std::uint64_t logical_bytes = 0;
    std::uint64_t allocated_bytes = 0;
    std::string message;
    // The stage's place (from 1) among the run's steps, and their number;
    // filled by pipeline::number_steps, absent when nothing numbers them.
    std::optional<std::uint64_t> step;
    std::optional<std::uint64_t> steps;

    friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

// Shared by the scan job and the scanner. The callback is called from the
// scanning thread and from the pool's worker threads, possibly at once, so it
// must be thread-safe; the scanner holds no lock around it.
struct ScanControls {
    std::shared_ptr<std::function<void(ScanProgress)>> progress;
    std::shared_ptr<std::atomic<bool>> cancel;

    // True when the flag is present and set (read without ordering).
    bool is_cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    // Hands the report to the callback, when there is one.
    void report(ScanProgress report) const {
        if (progress && *progress) {
            (*progress)(std::move(report));
        }
    }
};

// One skipped or failed entry.
struct ScanError {
    std::filesystem::path path;
    std::string message;

    friend bool operator==(const ScanError&, const ScanError&) = default;
};

// Held in the forms of the file node it becomes (zorvin/graph/graph.hpp), so a
// scan of millions keeps no heap block per file but its path: the path as
// its text alone (a std::filesystem::path keeps a heap entry per component
// beside it), the hash as the bytes its digits spell, the short texts in
// place. The texts a node takes over then free nothing, and the heap the
// scan leaves is not strewn with holes between the paths the nodes keep.
// The members of byte alignment come first, together.
struct ScannedFile {
    InlineText<31> relative_path;  // valid UTF-8
    OptionalHashText blake3_hash;
    MediaTypeText mime_type;
    std::optional<InlineText<16>> extension;
    std::optional<graph::LastUsedSource> last_used_source;
    bool blake3_hash_is_sampled = false;
    bool is_sacred = false;
    TextPath path;
    std::uint64_t size = 0;
    std::uint64_t allocated_size = 0;
    OptionalBox<std::string> perceptual_hash;
    OptionalInstant created_at;
    timefmt::UtcInstant modified_at;
    OptionalInstant last_used_at;

    friend bool operator==(const ScannedFile&, const ScannedFile&) = default;
};

struct ScanResult {
    std::filesystem::path root;
    std::string volume_id;
    std::string scan_mode;
    std::vector<ScannedFile> files;  // in walk order
    std::vector<ScanError> errors;   // in the order they arose
    // The look of every fingerprinted image, by its place in `files`,
    // ascending; kept in memory only (zorvin/scan/fingerprint.hpp).
    std::vector<fingerprint::IndexedLook> image_looks;
    std::uint64_t file_count = 0;
    std::uint64_t dir_count = 0;  // the root included
    std::uint64_t total_size_bytes = 0;
    std::uint64_t total_allocated_bytes = 0;
    std::uint64_t sparse_bytes = 0;
    std::uint64_t sparse_file_count = 0;
    std::uint64_t sacred_count = 0;
    std::uint64_t checkpoint_reused = 0;
    std::uint64_t dirs_not_entered = 0;
    timefmt::UtcInstant started_at;
    timefmt::UtcInstant completed_at;
};

// Scans `config.root`. `checkpoint` is the previous checkpoint of this root,
// if any. Returns none only when the scan was cancelled (then no further
// line or progress report is made); every other problem is a ScanError in
// the result or a value left absent, the errors in this order:
// - in walk order, walker errors, symbolic links, aliases and files whose
//   path is not valid UTF-8 (their nodes could not be stored), the last
//   skipped with their path shown lossily;
// - in walk order, files whose content hash could not be computed in the
//   full mode, so no summary counts them as compared ("content hash failed
//   (not compared)"), and files whose processing threw (an allocation
//   failure above all: "file skipped (its processing failed): ..."), after
//   which the scan goes on;
// - one record on the root counting the files whose status could not be
//   read or that were no longer regular files.
// An image whose fingerprint fails just has none. Blocks the calling
// thread; the directory readers and the per-file phase run on the oneTBB
// pool.
std::optional<ScanResult> scan_with_controls(
    const ScanConfig& config, const std::optional<std::vector<store::CheckpointEntry>>& checkpoint,
    ScanControls controls);

// Variables set for a child process on top of this process's environment.
using ProbeEnv = std::vector<std::pair<std::string, std::string>>;

// The last-used probe: asks the Spotlight tool "mdls" for the
// kMDItemLastUsedDate of the first `limit` files (0: all), in order, and sets
// `last_used_at` (in UTC) and `last_used_source` where it names a date.
// Where the tool is missing (always on Linux), fails, takes longer than 10
// seconds or prints nothing usable, the date stays absent; nothing is
// reported. One file after another on the calling thread. Returns the number
// of files attempted.
std::uint64_t probe_last_used(std::vector<ScannedFile>& files, std::uint64_t limit,
                              const ProbeEnv& env = {});

// A new file node for `file` with a fresh id; a sacred file gets the
// provenance of a direct pattern match. The second form takes the file's
// texts over instead of copying them. Safe to call from any thread.
graph::FileNode scanned_to_file_node(const ScannedFile& file, const std::string& volume_id);
graph::FileNode scanned_to_file_node(ScannedFile&& file, const graph::VolumeId& volume_id);

}  // namespace zorvin::scanner

template <>
struct zorvin::record::Describe<zorvin::scanner::ScanProgress> {
    using P = scanner::ScanProgress;
    static constexpr std::string_view name = "ScanProgress";
    static constexpr auto fields = std::make_tuple(
        field("stage", &P::stage), field("processed_files", &P::processed_files),
        field("total_files", &P::total_files), field("logical_bytes", &P::logical_bytes),
        field("allocated_bytes", &P::allocated_bytes), field("message", &P::message),
        field("step", &P::step), field("steps", &P::steps));
};
