// The scan of one root: the walk on the caller's thread (its directories read
// ahead on the oneTBB pool, with each file's status and first bytes for the
// alias probe, and in the full mode the hash of each small file), the
// per-file phase on the pool with results kept in walk order, the optional
// last-used probe, then the totals.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>
#include <variant>

#include "base/saturating.hpp"
#include "scan/fingerprint/content_hash.hpp"
#include "scan/platform/file_facts.hpp"
#include "scan/scanner/messages.hpp"
#include "scan/scanner/walk.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/base/try.hpp"
#include "zorvin/graph/media_type.hpp"
#include "zorvin/scan/cloud_sparse.hpp"
#include "zorvin/scan/edge.hpp"
#include "zorvin/scan/fingerprint.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::scanner {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Keyed by views of the entries' own paths: the checkpoint outlives the scan.
using CheckpointMap = std::unordered_map<std::string_view, const store::CheckpointEntry*>;

constexpr std::uint64_t kProgressEvery = 10'000;
constexpr std::chrono::seconds kReportAtLeastEvery{1};
constexpr std::chrono::seconds kWalkLineEvery{10};

std::chrono::seconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
}

// A report of the scanner's own, which numbers no step.
ScanProgress progress(std::string stage, std::uint64_t processed,
                      std::optional<std::uint64_t> total, std::uint64_t logical,
                      std::uint64_t allocated, std::string message) {
    ScanProgress report;
    report.stage = std::move(stage);
    report.processed_files = processed;
    report.total_files = total;
    report.logical_bytes = logical;
    report.allocated_bytes = allocated;
    report.message = std::move(message);
    return report;
}

// What the walk leaves: its records in walk order (walker errors, links,
// Finder aliases and paths that are not UTF-8) and the files it kept, each
// begun as its record (its path, what its status says and the hash of its
// content when the walk took it), which the per-file phase completes in
// place: the scan of millions holds one record a file, not a record beside
// what the walk read. A file whose status could not be read, or that was no
// longer a regular file, has no status and is left out by that phase.
struct WalkOutcome {
    std::vector<ScanError> errors;
    std::vector<ScannedFile> files;
    std::vector<unsigned char> has_status;  // a byte a file, beside `files`
    std::uint64_t entries = 0;
    std::uint64_t dirs = 0;
    std::uint64_t dirs_not_entered = 0;
};

// A regular file's place among the records: a Finder alias (as the walk
// judged it) or a path that is not UTF-8 becomes a skipped entry, every other
// file is kept.
void settle_file(detail::WalkEntry& entry, WalkOutcome& out) {
    const detail::RegularFacts& facts = *entry.regular;
    if (facts.is_alias) {
        out.errors.push_back({fs::path(entry.path), std::string(detail::kAliasSkipped)});
        return;
    }
    if (!text::is_valid_utf8(entry.path.native())) {
        out.errors.push_back({fs::path(text::escaped_bytes(entry.path.native())),
                              std::string(detail::kNotUtf8Skipped)});
        return;
    }
    ScannedFile& file = out.files.emplace_back();
    file.path = std::move(entry.path);
    const bool has_status = facts.status && facts.status->kind == platform::FileKind::Regular;
    out.has_status.push_back(has_status ? 1 : 0);
    if (has_status) {
        file.size = facts.status->size;
        file.allocated_size = facts.status->allocated_size;
        file.modified_at = facts.status->modified_at;
        file.created_at = facts.status->created_at;
    }
    if (facts.content_hash) {
        file.blake3_hash = hex::encode(*facts.content_hash);
    }
}

// Kept paths are valid UTF-8 (the walk set the others aside), so the texts
// taken from them need no replacement of stray bytes.
std::string relative_text(const fs::path& path, const fs::path& root) {
    auto relative = paths::strip_prefix(path, root);
    return relative ? relative->native() : path.native();
}

// The checkpoint's hash when the entry names this file with the same size
// and modification time to the nanosecond.
const store::CheckpointEntry* reusable(const CheckpointMap& checkpoint,
                                       std::string_view relative_path, std::uint64_t size,
                                       timefmt::UtcInstant modified) {
    if (checkpoint.empty()) {
        return nullptr;
    }
    auto it = checkpoint.find(relative_path);
    if (it == checkpoint.end()) {
        return nullptr;
    }
    const store::CheckpointEntry& entry = *it->second;
    bool unchanged = entry.size == size && entry.mtime_secs == modified.seconds &&
                     entry.mtime_nanos == modified.nanoseconds;
    return unchanged ? &entry : nullptr;
}

// Whether the per-file phase of a full scan will hash the file the walk has
// just opened: not a placeholder, not sampled and no hash to reuse.
bool hash_wanted(const ScanConfig& config, const CheckpointMap& checkpoint, const fs::path& path,
                 const platform::FileFacts& facts) {
    if (cloud_sparse::is_icloud_placeholder(path) ||
        facts.size > config.hash_sample_threshold_bytes) {
        return false;
    }
    return checkpoint.empty() || reusable(checkpoint, relative_text(path, config.root), facts.size,
                                          facts.modified_at) == nullptr;
}

std::optional<WalkOutcome> run_walk(const ScanConfig& config, const CheckpointMap& checkpoint,
                                    const ScanControls& controls) {
    std::optional<std::size_t> max_depth;
    if (const auto* quick = std::get_if<QuickInventory>(&config.mode)) {
        max_depth = static_cast<std::size_t>(quick->depth) + 1;
    }
    WalkOutcome out;
    auto walk_start = Clock::now();
    auto last_line = walk_start;
    const std::function<bool()> cancelled = [&] { return controls.is_cancelled(); };
    // Only a scan that hashes asks; the others leave the walk to read no content.
    detail::HashWanted wanted;
    if (std::holds_alternative<Full>(config.mode)) {
        wanted = [&](const fs::path& path, const platform::FileFacts& facts) {
            return hash_wanted(config, checkpoint, path, facts);
        };
    }
    bool completed =
        detail::walk(config.root, max_depth, cancelled, wanted, [&](detail::WalkItem&& item) {
            if (controls.is_cancelled()) {
                return false;
            }
            if (auto* error = std::get_if<detail::WalkError>(&item)) {
                out.errors.push_back(ScanError{error->path.value_or(fs::path(detail::kUnknownPath)),
                                               std::move(error->message)});
                return true;
            }
            auto& entry = std::get<detail::WalkEntry>(item);
            ++out.entries;
            if (Clock::now() - last_line >= kWalkLineEvery) {
                detail::print_line(detail::walk_line(out.entries, since(walk_start)));
                last_line = Clock::now();
            }
            switch (entry.type) {
                case detail::EntryType::Symlink:
                    out.errors.push_back(
                        ScanError{fs::path(entry.path), std::string(detail::kSymlinkSkipped)});
                    break;
                case detail::EntryType::Regular:
                    settle_file(entry, out);
                    break;
                case detail::EntryType::Directory:
                    ++out.dirs;
                    if (max_depth && entry.depth == *max_depth) {
                        ++out.dirs_not_entered;
                    }
                    break;
                case detail::EntryType::Other:
                    break;
            }
            return true;
        });
    if (!completed || controls.is_cancelled()) {
        return std::nullopt;
    }
    return out;
}

// The shared state of the per-file phase.
struct FilePhase {
    const ScanConfig& config;
    const ScanControls& controls;
    const CheckpointMap& checkpoint;
    std::uint64_t total = 0;
    Clock::time_point start;
    // Each on a cache line of its own: every worker adds to the first three
    // for every file.
    alignas(64) std::atomic<std::uint64_t> processed{0};
    alignas(64) std::atomic<std::uint64_t> logical_bytes{0};
    alignas(64) std::atomic<std::uint64_t> allocated_bytes{0};
    alignas(64) std::atomic<std::uint64_t> skipped{0};
    alignas(64) std::atomic<std::uint64_t> reused{0};
    // Nanoseconds from `start` to the last progress report.
    alignas(64) std::atomic<std::int64_t> last_report_ns{0};
};

// One file's outcome beside its record, which is completed in place: whether
// it is a file of the scan (not when its status could not be read); a failure
// (of its hash, or of the whole file's work) travels with it so it keeps its
// place in walk order.
struct FileOutcome {
    bool kept = false;
    std::optional<ScanError> error;
    std::optional<fingerprint::ImageLook> look;
};

// Claims the report due once a second has passed since the last one; one
// worker wins, the others see the new time.
bool second_report_due(FilePhase& phase) {
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - phase.start);
    std::int64_t last = phase.last_report_ns.load(std::memory_order_relaxed);
    if (now.count() - last < std::chrono::nanoseconds(kReportAtLeastEvery).count()) {
        return false;
    }
    return phase.last_report_ns.compare_exchange_strong(last, now.count(),
                                                        std::memory_order_relaxed);
}

void send_report(FilePhase& phase, std::uint64_t n) {
    phase.controls.report(progress("scan", n, phase.total,
                                   phase.logical_bytes.load(std::memory_order_relaxed),
                                   phase.allocated_bytes.load(std::memory_order_relaxed),
                                   detail::files_message(n, phase.total)));
}

// A report and a "[scan]" line every 10,000 files; between them a report at
// least once a second, so a scan of a few slow files still moves.
void report_progress(FilePhase& phase, std::uint64_t n) {
    const bool line_due = n % kProgressEvery == 0;
    if (!second_report_due(phase) && !line_due) {
        return;
    }
    send_report(phase, n);
    if (!line_due) {
        return;
    }
    std::uint64_t logical = phase.logical_bytes.load(std::memory_order_relaxed);
    auto elapsed = since(phase.start);
    auto s = static_cast<std::uint64_t>(elapsed.count());
    std::uint64_t remaining = 0;
    if (s > 0 && n >= s) {
        std::uint64_t rate = n / s;
        remaining = rate == 0 ? 0 : (phase.total - n) / rate;
    }
    detail::print_line(
        detail::scan_progress_line(n, phase.total, logical, elapsed,
                                   std::chrono::seconds(static_cast<std::int64_t>(remaining))));
}

// Opened without following a link or blocking, and only as a regular file:
// the file may have been replaced since the walk saw it.
std::expected<std::string, fingerprint::FingerprintError> read_hash(const ScanConfig& config,
                                                                    const fs::path& path,
                                                                    std::uint64_t size) {
    const auto fd = ZORVIN_TRY(fingerprint::detail::open_regular(path));
    if (size > config.hash_sample_threshold_bytes) {
        return fingerprint::detail::sampled_blake3_of(
            path, fd.get(), size, config.hash_sample_head_bytes, config.hash_sample_tail_bytes);
    }
    return fingerprint::detail::full_blake3_of(path, fd.get());
}

// A file the walk hashed has its hash already.
void hash_content(FilePhase& phase, const fs::path& path, ScannedFile& file, FileOutcome& outcome) {
    file.blake3_hash_is_sampled = file.size > phase.config.hash_sample_threshold_bytes;
    if (file.blake3_hash) {
        return;
    }
    auto hash = read_hash(phase.config, path, file.size);
    if (hash) {
        file.blake3_hash = std::move(*hash);
    } else {
        outcome.error = ScanError{path, detail::hash_failed_message(hash.error().message())};
    }
}

FileOutcome process_file(FilePhase& phase, ScannedFile& file, bool has_status) {
    FileOutcome outcome;
    // A file that became something else after the walk listed it (a link,
    // a directory) is left out like one whose status is gone: hashing would
    // follow a link.
    if (!has_status) {
        phase.skipped.fetch_add(1, std::memory_order_relaxed);
        return outcome;
    }
    const fs::path path(file.path);  // the probes below take a std::filesystem::path
    bool wants_hashing = std::holds_alternative<Full>(phase.config.mode) &&
                         !cloud_sparse::is_icloud_placeholder(path);
    phase.logical_bytes.fetch_add(file.size, std::memory_order_relaxed);
    phase.allocated_bytes.fetch_add(file.allocated_size, std::memory_order_relaxed);

    file.relative_path = relative_text(path, phase.config.root);
    const std::optional<std::string> extension = paths::extension(path);
    file.extension = extension;
    file.mime_type = media_type::for_extension(extension);
    file.is_sacred = policy::is_sacred_path(path, phase.config.sacred_paths);

    if (const auto* entry =
            reusable(phase.checkpoint, file.relative_path, file.size, file.modified_at)) {
        phase.reused.fetch_add(1, std::memory_order_relaxed);
        file.blake3_hash = entry->blake3_hash;
        file.blake3_hash_is_sampled = entry->blake3_is_sampled;
    } else if (wants_hashing) {
        hash_content(phase, path, file, outcome);
    }
    if (wants_hashing && fingerprint::is_supported_image_path(path)) {
        if (auto image = fingerprint::fingerprint_image(path)) {
            file.perceptual_hash = fingerprint::format_perceptual_hash(image->difference_hash);
            outcome.look = image->look;
        }
    }
    outcome.kept = true;
    return outcome;
}

// No exception crosses one file's work: whatever a library throws (an
// allocation failure above all) is that file's error, and the scan goes on.
FileOutcome process_file_guarded(FilePhase& phase, ScannedFile& file, bool has_status) noexcept {
    const std::uint64_t n = phase.processed.fetch_add(1, std::memory_order_relaxed) + 1;
    const auto failed = [&](std::string_view what) {
        FileOutcome outcome;
        try {
            outcome.error = ScanError{fs::path(file.path), detail::file_failed_message(what)};
        } catch (...) {
            // Not even the error fits in memory: the file is left out unnamed.
            phase.skipped.fetch_add(1, std::memory_order_relaxed);
        }
        return outcome;
    };
    try {
        report_progress(phase, n);
        FileOutcome outcome = process_file(phase, file, has_status);
        // A file that took long is followed by a report of the bytes read meanwhile.
        if (second_report_due(phase)) {
            send_report(phase, phase.processed.load(std::memory_order_relaxed));
        }
        return outcome;
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    } catch (const std::exception& error) {
        return failed(error.what());
    } catch (...) {
        return failed("unknown failure");
    }
}

// What the per-file phase leaves beside the records it completed: which are
// files of the scan, and the errors and looks with the place of their file.
struct FileRecords {
    std::vector<unsigned char> kept;  // a byte each: set from many threads at once
    std::vector<std::pair<std::size_t, ScanError>> errors;  // in no order
    std::vector<fingerprint::IndexedLook> looks;            // in no order
};

// A rough measure of a file's work in the per-file phase, in bytes read:
// its content to hash (samples only above the threshold), and many times
// the bytes of an image, which is decoded and resampled as well. Taken from
// what the phase never changes, so a file measures the same before and
// after its work.
constexpr std::uint64_t kImageWorkPerByte = 16;
// Files with at least this much work go first, the heaviest first, one at a
// time: the large images of one folder lie side by side in walk order and
// would otherwise fall to one worker's share of the range, which then runs
// alone for seconds after the others have finished.
constexpr std::uint64_t kHeavyWork = 1 << 20;

std::uint64_t work_of(const ScanConfig& config, const ScannedFile& file, bool has_status) {
    if (!has_status || !std::holds_alternative<Full>(config.mode)) {
        return 0;
    }
    std::uint64_t work = file.size > config.hash_sample_threshold_bytes
                             ? config.hash_sample_head_bytes + config.hash_sample_tail_bytes
                             : file.size;
    if (fingerprint::is_supported_image_path(file.path)) {
        work = saturating::add(work, saturating::mul(file.size, kImageWorkPerByte));
    }
    return work;
}

// The order the per-file phase takes the heavy files in: their places, the
// heaviest first (ties in walk order), and which places those are.
struct HeavyOrder {
    std::vector<std::size_t> places;
    std::vector<char> is_heavy;  // one per file, or empty when none is
};

// Only a hint to the scheduler: when memory for it runs short, every file
// goes in walk order rather than the scan failing before any file's work.
HeavyOrder heavy_first(const ScanConfig& config, const WalkOutcome& walk) {
    try {
        std::vector<std::pair<std::uint64_t, std::size_t>> heavy;
        for (std::size_t i = 0; i < walk.files.size(); ++i) {
            const std::uint64_t work = work_of(config, walk.files[i], walk.has_status[i]);
            if (work >= kHeavyWork) {
                heavy.emplace_back(work, i);
            }
        }
        if (heavy.empty()) {
            return {};
        }
        std::ranges::sort(heavy, [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        HeavyOrder order;
        order.places.reserve(heavy.size());
        order.is_heavy.assign(walk.files.size(), 0);
        for (const auto& [work, place] : heavy) {
            order.places.push_back(place);
            order.is_heavy[place] = 1;
        }
        return order;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::optional<FileRecords> run_file_phase(FilePhase& phase, WalkOutcome& walk) {
    FileRecords out;
    std::vector<ScannedFile>& files = walk.files;
    out.kept.resize(files.size());
    std::mutex errors_mutex;
    std::mutex looks_mutex;
    tbb::task_group_context context;
    // False once the scan is cancelled.
    const auto run_file = [&](std::size_t i) {
        if (phase.controls.is_cancelled()) {
            context.cancel_group_execution();
            return false;
        }
        FileOutcome outcome = process_file_guarded(phase, files[i], walk.has_status[i]);
        out.kept[i] = outcome.kept ? 1 : 0;
        if (outcome.error) {
            std::lock_guard lock(errors_mutex);
            out.errors.emplace_back(i, std::move(*outcome.error));
        }
        if (outcome.look) {
            std::lock_guard lock(looks_mutex);
            out.looks.push_back({i, *outcome.look});
        }
        return true;
    };
    // Every share of the range first takes heavy files one by one while any
    // are left, so they all start before the light ones, on every worker.
    const HeavyOrder heavy = heavy_first(phase.config, walk);
    std::atomic<std::size_t> next_heavy{0};
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, files.size()),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t k; (k = next_heavy.fetch_add(1)) < heavy.places.size();) {
                if (!run_file(heavy.places[k])) {
                    return;
                }
            }
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                if ((heavy.is_heavy.empty() || !heavy.is_heavy[i]) && !run_file(i)) {
                    return;
                }
            }
        },
        context);
    if (context.is_group_execution_cancelled()) {
        return std::nullopt;
    }
    return out;
}

void fill_totals(ScanResult& result) {
    result.file_count = result.files.size();
    for (const ScannedFile& file : result.files) {
        result.total_size_bytes = zorvin::saturating::add(result.total_size_bytes, file.size);
        result.total_allocated_bytes =
            zorvin::saturating::add(result.total_allocated_bytes, file.allocated_size);
        if (file.allocated_size < file.size) {
            result.sparse_bytes =
                zorvin::saturating::add(result.sparse_bytes, file.size - file.allocated_size);
            ++result.sparse_file_count;
        }
        if (file.is_sacred) {
            ++result.sacred_count;
        }
    }
}

CheckpointMap checkpoint_map(const std::optional<std::vector<store::CheckpointEntry>>& checkpoint) {
    CheckpointMap map;
    if (checkpoint) {
        for (const auto& entry : *checkpoint) {
            map.insert_or_assign(entry.relative_path, &entry);
        }
    }
    return map;
}

}  // namespace

std::optional<ScanResult> scan_with_controls(
    const ScanConfig& config, const std::optional<std::vector<store::CheckpointEntry>>& checkpoint,
    ScanControls controls) {
    ScanResult result;
    result.root = config.root;
    result.volume_id = config.volume_id;
    result.scan_mode = std::string(mode_name(config.mode));
    result.started_at = timefmt::now();
    CheckpointMap map = checkpoint_map(checkpoint);
    controls.report(progress("walk", 0, std::nullopt, 0, 0,
                             detail::walking_message(paths::display(config.root))));

    auto walk_start = Clock::now();
    auto walk = run_walk(config, map, controls);
    if (!walk) {
        return std::nullopt;
    }
    result.errors = std::move(walk->errors);
    result.dir_count = walk->dirs;
    result.dirs_not_entered = walk->dirs_not_entered;
    detail::print_line(detail::walk_complete_line(walk->entries, walk->dirs, walk->dirs_not_entered,
                                                  since(walk_start)));

    std::uint64_t total = walk->files.size();
    controls.report(progress("scan", 0, total, 0, 0, detail::processing_message(total)));
    detail::print_line(
        detail::scan_start_line(total, mode_log_name(config.mode), checkpoint.has_value()));
    FilePhase phase{.config = config,
                    .controls = controls,
                    .checkpoint = map,
                    .total = total,
                    .start = Clock::now()};
    auto outcomes = run_file_phase(phase, *walk);
    if (!outcomes || controls.is_cancelled()) {
        return std::nullopt;
    }
    std::ranges::sort(outcomes->errors, {}, [](const auto& error) { return error.first; });
    for (auto& [place, error] : outcomes->errors) {
        result.errors.push_back(std::move(error));
    }
    // The kept records close up in place, the looks following their files.
    std::vector<ScannedFile>& records = walk->files;
    std::vector<fingerprint::IndexedLook>& looks = outcomes->looks;
    std::ranges::sort(looks, {}, &fingerprint::IndexedLook::index);
    std::size_t kept = 0;
    std::size_t look = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (outcomes->kept[i]) {
            if (look < looks.size() && looks[look].index == i) {
                looks[look++].index = kept;
            }
            if (kept != i) {
                records[kept] = std::move(records[i]);
            }
            ++kept;
        }
    }
    records.resize(kept);
    result.files = std::move(records);
    result.image_looks = std::move(looks);
    walk.reset();

    if (config.last_used_probe) {
        std::uint64_t attempted = probe_last_used(result.files, config.last_used_probe_limit);
        if (attempted > 0) {
            detail::print_line(detail::probe_line(attempted));
        }
    }
    std::uint64_t logical = phase.logical_bytes.load();
    detail::print_line(
        detail::scan_complete_line(result.files.size(), logical, since(phase.start)));
    fill_totals(result);
    controls.report(progress("scan", result.file_count, total, logical,
                             result.total_allocated_bytes,
                             std::string(detail::kScanMetadataComplete)));

    std::uint64_t skipped = phase.skipped.load();
    if (skipped > 0) {
        result.errors.push_back({config.root, detail::skipped_summary_message(skipped)});
    }
    std::uint64_t reused = phase.reused.load();
    result.checkpoint_reused = reused;
    detail::print_line(detail::checkpoint_line(
        reused, result.file_count > reused ? result.file_count - reused : 0));
    result.completed_at = timefmt::now();
    return result;
}

}  // namespace zorvin::scanner
