/*
 * Builds a report of how many bytes sit under a set of root directories and adds a fixed list of
 * plans for freeing them. build_sitrep turns the direct children of each root into rows of path,
 * class and logical size, then sums the rows into a total, a cargo share and a worktree share.
 * These two shares and the caller's needed bytes set the sizes quoted in the plans, while the
 * destination ladder is probed separately. Directories that cannot be read lower the figures
 * instead of raising an error. default_agent_roots finds the usual roots under the home directory.
 */
#include "zorvin/scan/sitrep.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/saturating.hpp"
#include "scan/fs_probe.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/scan/worktree_class.hpp"

namespace zorvin::sitrep {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSchemaVersion = "vnx/zorvin-agent-disk-sitrep/v1";
constexpr std::string_view kHonesty = "Recovery is the default path, not a universal guarantee.";
constexpr std::string_view kCloneCaveat =
    "Sitrep directory walk is logical size, not unique APFS extents. Duplicate recoverable math "
    "is clone-aware.";
constexpr std::string_view kRisk =
    "Agent worktrees still occupy boot disk. New ollama pull / git worktree add are admit-blocked "
    "under 250 GiB free.";
constexpr std::string_view kUnprovenCloneBytes = "du/walk bytes are not unique APFS clone bytes.";
constexpr std::string_view kUnprovenTwoCopies =
    "Every irreplaceable dataset does not yet have two independently recoverable copies.";
constexpr std::string_view kPlanAPurpose = "Safest: regenerable cargo/cache only. No worktree rm.";
constexpr std::string_view kPlanATrigger = "Default first.";
constexpr std::string_view kPlanBPurpose =
    "Primary: A plus leftover model dups / one verified orphan. Not mass worktree delete.";
constexpr std::string_view kPlanBTrigger = "A yields less unique bytes than expected.";
constexpr std::string_view kPlanCTrigger = "Local reclaim insufficient; dest probe Selected.";
constexpr std::string_view kPlanDPurpose =
    "Emergency: block new bulk (admit halt). Do not lower 250/75 floors.";
constexpr std::string_view kPlanDTrigger =
    "Ladder DestFull/DestUnreachable or boot below block_new_bulk.";
constexpr std::string_view kPlanRPurpose = "Recovery: Zorvin quarantine/rollback receipts.";
constexpr std::string_view kPlanRTrigger = "Prior action fails.";
constexpr std::string_view kPlanPTrigger = "After stabilization. Documentation only — no FSEvents.";

// These names go into the rows and are compared again when build_sitrep sums them, so both places
// must use the same constants.
constexpr std::string_view kGitWorktree = "git_worktree";
constexpr std::string_view kNestedRepo = "nested_repo";
constexpr std::string_view kOrphan = "orphan";
constexpr std::string_view kCargoTarget = "cargo_target";
constexpr std::string_view kOllamaModels = "ollama_models";

// Bounds the size walk of one row; it also ends loops through symbolic links.
constexpr std::uint64_t kMaxListings = 50'000;

std::string join(std::string_view a, std::string_view b) {
    return std::string(a) + " " + std::string(b);
}

// Binary units: 1610612736 bytes give 1.5.
double gib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / static_cast<double>(1ull << 30);
}

// stat follows symbolic links, so a link counts with the length of its target. A path that cannot
// be examined counts as 0.
std::uint64_t length_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Logical bytes below a directory (or whatever else `entry` is), over at most
// kMaxListings listing attempts in stack order.
std::uint64_t walk_size(const fs::path& entry) {
    std::uint64_t total = 0;
    std::uint64_t attempts = 0;
    std::vector<fs::path> stack = {entry};
    while (!stack.empty()) {
        // Moved out before pop_back destroys the element. A reference into the stack would not do,
        // since the pushes below may reallocate it.
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        if (attempts >= kMaxListings)
            break;
        // Counted before the directory is opened, so one that cannot be listed uses up an attempt
        // as well. Files are not counted: a single huge directory is still read to its end.
        ++attempts;
        std::error_code ec;
        // The error_code forms do not throw for a failed open or step. Such a failure ends this
        // directory only, and the outer loop goes on with the rest of the stack.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (fs_probe::is_dir(it->path()))
                stack.push_back(it->path());
            else
                total = saturating::add(total, length_of(it->path()));
        }
    }
    // After the limit is reached this is a partial sum, and the caller gets no sign of that.
    return total;
}

// Whatever is not a plain file goes to walk_size, where a path that cannot be opened as a
// directory yields 0.
std::uint64_t entry_size(const fs::path& entry) {
    return fs_probe::is_file(entry) ? length_of(entry) : walk_size(entry);
}

// Chooses the class for children of `root` that classify_location cannot place by themselves. The
// root's location is asked first, then its last name component, and orphan is what remains.
std::string_view default_class(const fs::path& root) {
    using Kind = worktree_class::LocationClass::Kind;
    if (worktree_class::classify_location(root).kind == Kind::OllamaModels)
        return kOllamaModels;
    // An empty optional equals neither name, so a root without a last component ends up as orphan.
    const std::optional<std::string> name = paths::file_name(root);
    if (name == ".cargo-target" || name == "cargo-target")
        return kCargoTarget;
    return kOrphan;
}

// The entry's own location wins over the fallback: one classed as GitWorktree under a cargo target
// root is still reported as git_worktree.
std::string_view class_of(const fs::path& entry, std::string_view fallback) {
    using Kind = worktree_class::LocationClass::Kind;
    switch (worktree_class::classify_location(entry).kind) {
        case Kind::GitWorktree:
            return kGitWorktree;
        case Kind::RepoRoot:
            return kNestedRepo;
        case Kind::CargoTarget:
            return kCargoTarget;
        case Kind::OllamaModels:
            return kOllamaModels;
        case Kind::Unclassified:
            break;
    }
    return fallback;
}

// Appends a row for each direct child, loose files included, and none for the root itself. If
// reading fails part way, the rows already added stay.
void add_rows(const fs::path& root, std::vector<SitrepClassRow>& rows) {
    if (!fs_probe::is_dir(root))
        return;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec)
        return;
    const std::string_view fallback = default_class(root);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        rows.push_back({
            .path = paths::display(entry),
            .class_name = std::string(class_of(entry, fallback)),
            .allocated_bytes = entry_size(entry),
        });
    }
}

std::vector<SitrepPlan> plans(std::uint64_t cargo_bytes, std::uint64_t worktree_bytes,
                              std::uint64_t needed_bytes, const site::SitrepTexts& texts) {
    // SitrepPlan is filled by position and has the trigger last, while this lambda takes it third.
    // A change to the order of the struct's fields must be repeated here.
    const auto plan = [](std::string_view id, std::string purpose, std::string_view trigger,
                         double expected_gib, double confidence, bool reversible,
                         bool operator_gate) {
        return SitrepPlan{std::string(id), std::move(purpose), expected_gib,        confidence,
                          reversible,      operator_gate,      std::string(trigger)};
    };
    // Plan B counts all cargo bytes and a quarter of the worktree bytes: 40 GiB of cargo and 100
    // GiB of worktrees give 40 + 25 = 65 GiB.
    const std::uint64_t plan_b_bytes = saturating::add(cargo_bytes, worktree_bytes / 4);
    // Only A's confidence depends on the data, falling from 0.7 to 0.4 when no cargo bytes were
    // found. D, R and P free nothing by themselves, so they expect 0.
    return {
        plan("A", std::string(kPlanAPurpose), kPlanATrigger, gib(cargo_bytes),
             cargo_bytes > 0 ? 0.7 : 0.4, true, true),
        plan("B", std::string(kPlanBPurpose), kPlanBTrigger, gib(plan_b_bytes), 0.45, false, true),
        plan("C", texts.plan_c_purpose, kPlanCTrigger, gib(needed_bytes), 0.5, true, true),
        plan("D", std::string(kPlanDPurpose), kPlanDTrigger, 0, 0.9, true, false),
        plan("R", join(kPlanRPurpose, texts.plan_r_backup_restore), kPlanRTrigger, 0, 0.3, true,
             true),
        plan("P", texts.plan_p_purpose, kPlanPTrigger, 0, 1.0, true, false),
    };
}

}  // namespace

SitrepReport build_sitrep(const std::vector<fs::path>& roots,
                          const std::vector<dest_ladder::DestCandidate>& destinations,
                          std::uint64_t needed_bytes, const site::SiteSettings& settings,
                          const dest_ladder::ChildEnvironment& child_env) {
    SitrepReport report{
        .schema_version = std::string(kSchemaVersion),
        .honesty = std::string(kHonesty),
        .clone_caveat = std::string(kCloneCaveat),
        .risk = join(kRisk, settings.sitrep.risk_backup),
        .unproven = {settings.sitrep.unproven_backup_restore, std::string(kUnprovenCloneBytes),
                     std::string(kUnprovenTwoCopies)},
    };
    // The rows must be complete before the sums, the state text and the plans are derived from
    // them. Roots are not compared with each other, so a root given twice is counted twice.
    for (const fs::path& root : roots)
        add_rows(root, report.classes);

    std::uint64_t cargo_bytes = 0;
    std::uint64_t worktree_bytes = 0;
    for (const SitrepClassRow& row : report.classes) {
        report.total_allocated_bytes =
            saturating::add(report.total_allocated_bytes, row.allocated_bytes);
        // Orphans count as worktree bytes, while nested repos and ollama models enter only the
        // total. Rows of cargo_target 10, orphan 8 and ollama_models 5 give a total of 23, cargo
        // 10 and worktree 8.
        if (row.class_name == kCargoTarget)
            cargo_bytes = saturating::add(cargo_bytes, row.allocated_bytes);
        else if (row.class_name == kGitWorktree || row.class_name == kOrphan)
            worktree_bytes = saturating::add(worktree_bytes, row.allocated_bytes);
    }
    // The first number is that of the rows, so of the children found, not of the roots passed in.
    report.state = std::to_string(report.classes.size()) + " classified roots, " +
                   std::to_string(report.total_allocated_bytes) + " allocated (logical walk)";
    // The ladder is asked for at least 1 byte even when the caller needs 0; plan C below still
    // quotes the caller's own figure.
    report.ladder = dest_ladder::probe_ladder(
        destinations, std::max<std::uint64_t>(needed_bytes, 1), settings.ladder, child_env);
    report.plans = plans(cargo_bytes, worktree_bytes, needed_bytes, settings.sitrep);
    return report;
}

std::vector<fs::path> default_agent_roots() {
    // HOME is used only when it is set, not empty and valid UTF-8; otherwise the search goes below
    // /tmp.
    const char* home_env = std::getenv("HOME");
    const std::string home = home_env != nullptr && *home_env != 0 && text::is_valid_utf8(home_env)
                                 ? std::string(home_env)
                                 : "/tmp";
    std::vector<fs::path> roots;
    for (std::string_view below :
         {"Workspace/worktrees", "ai/.worktrees", ".ollama/models", ".cargo-target"}) {
        fs::path root = fs::path(home) / below;
        // Only directories that exist are returned, in the order listed, so the result may be
        // empty.
        if (fs_probe::is_dir(root))
            roots.push_back(std::move(root));
    }
    return roots;
}

}  // namespace zorvin::sitrep
