// The organisation, structure and photos plans for a scan of 100,000 files.
// The tree is real (empty files under a temporary folder, laid out like a
// user's disk: camera folders full of IMG_0001.jpg and friends, code
// projects with nested folders, backups, caches, loose downloads in the
// root), so the planners' stat and lstat calls meet real entries; the nodes
// carry the classifications a scan would give them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zorvin/planning/organizer.hpp"
#include "zorvin/planning/photos_pack.hpp"
#include "zorvin/planning/structure_plan.hpp"

namespace {

namespace fs = std::filesystem;
using zorvin::classifier::Classification;
using zorvin::graph::DirectoryNode;
using zorvin::graph::FileNode;

// The total that the last loop in scan() fills up to, whatever the loops before it have added.
constexpr std::size_t kFiles = 100'000;

struct Scan {
    fs::path root;
    std::vector<FileNode> files;
    std::vector<DirectoryNode> dirs;

    // The error_code overload reports a failed removal through ec, so no filesystem error is
    // thrown out of the destructor.
    ~Scan() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Gives every classified node the same confidence and a single piece of evidence, so nodes differ
// only in their classification.
zorvin::assessment::NodeAssessment assessed(Classification c) {
    zorvin::assessment::NodeAssessment a;
    a.classification = c;
    a.classification_confidence = 0.8;
    a.evidence = {{zorvin::assessment::EvidenceKind::PathToken, "signal", 0.6,
                   zorvin::assessment::DecisionSource::DeterministicRule}};
    return a;
}

// Creates an empty file on disk and records a node for it. The node's size and age are made up and
// do not match the file: an age of 900 days puts modified_at 77,760,000 seconds before now, while
// the real file has just been created. Passing nullopt leaves the node without an assessment.
// scan.root must be set first, because the volume id is taken from it.
void add_file(Scan& scan, const fs::path& path, std::optional<Classification> c,
              std::int64_t age_days) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    FileNode node;
    node.id = zorvin::graph::new_node_id();
    node.path = path;
    node.size = 4096;
    node.allocated_size = 4096;
    node.modified_at = {zorvin::timefmt::now().seconds - age_days * 86'400, 0};
    if (c)
        node.assessment = assessed(*c);
    node.volume_id = zorvin::graph::VolumeId{scan.root.string()};
    scan.files.push_back(std::move(node));
}

// Records a node only and creates nothing on disk. The folder comes to exist when add_file creates
// the parents of a file inside it, as happens for each project and its vendor folder.
void add_dir(Scan& scan, const fs::path& path, Classification c) {
    DirectoryNode node;
    node.id = zorvin::graph::new_node_id();
    node.path = path;
    node.total_size = 1 << 20;
    node.assessment = assessed(c);
    scan.dirs.push_back(std::move(node));
}

// Built on the first call and shared by every benchmark until the process exits. The benchmarks
// call it before their timing loop, so building the tree is not measured.
const Scan& scan() {
    static const Scan built = [] {
        Scan s;
        std::string pattern = fs::temp_directory_path() / "zorvin-planners-XXXXXX";
        // mkdtemp writes the unique name over the X's in place, so the pattern must be a writable
        // string and the root is read from it only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        s.root = pattern;
        s.files.reserve(kFiles);
        // Picked by i % 5, so each dump gets IMG_1000.jpg, IMG_1001.JPG, IMG_1002.CR2 and so on,
        // 200 files of each extension, and the same 1,000 names come back in the next dump.
        const char* kinds[] = {".jpg", ".JPG", ".CR2", ".mov", ".heic"};
        // Counts files across all the loops below; the last one depends on it to know how many are
        // still wanted.
        std::size_t n = 0;
        // 30,000 photos and videos: 30 camera dumps that reuse their names.
        for (int dump = 0; dump < 30; ++dump)
            for (int i = 0; i < 1000; ++i, ++n)
                add_file(s,
                         s.root / "Pictures" / std::to_string(2000 + dump % 25) /
                             ("dump" + std::to_string(dump)) /
                             ("IMG_" + std::to_string(1000 + i) + kinds[i % 5]),
                         Classification::MediaArchive, (dump * 97 + i) % 3000);
        // 30,000 files in 300 projects, each with a nested project folder.
        for (int p = 0; p < 300; ++p) {
            const fs::path project = s.root / "Code" / ("project-" + std::to_string(p));
            // Projects 0, 3, 6 and so on are archived: 100 of the 300, leaving 200 active.
            const Classification c =
                p % 3 == 0 ? Classification::ArchiveProject : Classification::ActiveProject;
            add_dir(s, project, c);
            add_dir(s, project / "vendor", c);
            // Even numbers go to vendor and odd ones to src, 50 files each: mod0.rs lands in
            // vendor, mod1.rs in src.
            for (int i = 0; i < 100; ++i, ++n)
                add_file(s,
                         project / (i % 2 ? "src" : "vendor") / ("mod" + std::to_string(i) + ".rs"),
                         c, (p * 13 + i) % 400);
        }
        // 10,000 backup files, 10,000 cache files, 10,000 unclassified
        // documents in folders.
        for (int i = 0; i < 10'000; ++i, ++n)
            add_file(
                s,
                s.root / "Backups" / ("set" + std::to_string(i / 500)) / ("f" + std::to_string(i)),
                Classification::BackupSnapshot, 900);
        // Ten folders, c0 to c9, of 1,000 files each.
        for (int i = 0; i < 10'000; ++i, ++n)
            add_file(s,
                     s.root / "Library/.cache" / ("c" + std::to_string(i / 1000)) /
                         ("blob" + std::to_string(i)),
                     Classification::Cache, 10);
        // Fifty folders, d0 to d49, of 200 files each.
        for (int i = 0; i < 10'000; ++i, ++n)
            add_file(s,
                     s.root / "Documents" / ("d" + std::to_string(i / 200)) /
                         ("note-" + std::to_string(i) + ".pdf"),
                     std::nullopt, 200);
        // The rest loose in the root, unclassified: the soft type pack's.
        const char* loose[] = {".pdf", ".zip", ".mp3", ".png", ".txt", ".dmg", ""};
        // Bounded by n, not i: the loops above add 90,000 files, so 10,000 are left here. Every
        // seventh name, such as download-6, has no extension.
        for (int i = 0; n < kFiles; ++i, ++n)
            add_file(s, s.root / ("download-" + std::to_string(i) + loose[i % 7]), std::nullopt, 5);
        return s;
    }();
    return built;
}

// Made once and kept, so the structure benchmarks can take it as input without timing its
// creation. Its initialiser calls scan(), which therefore finishes first and is destroyed later.
const zorvin::organize::OrganizationPlan& organization() {
    static const zorvin::organize::OrganizationPlan plan =
        zorvin::organize::generate_organization_plan_with_profile(
            scan().files, scan().dirs, zorvin::census::CensusReport{}, scan().root.string(),
            zorvin::structure_profile::StructureProfile::media_archive_default());
    return plan;
}

void BM_OrganizationPlan(benchmark::State& state) {
    const Scan& s = scan();
    // Built outside the loop so that only the planning is timed.
    const auto profile = zorvin::structure_profile::StructureProfile::media_archive_default();
    for (auto _ : state) {
        auto plan = zorvin::organize::generate_organization_plan_with_profile(
            s.files, s.dirs, zorvin::census::CensusReport{}, s.root.string(), profile);
        // Keeps the compiler from discarding a result that is otherwise barely used.
        benchmark::DoNotOptimize(plan);
        // Set inside the loop because the plan lives only for one pass; the last pass's value is
        // the one reported.
        state.counters["suggestions"] = static_cast<double>(plan.suggested_tree.size());
    }
}
// Iterations(3) fixes the number of passes, where the library would otherwise repeat until enough
// time had been measured.
BENCHMARK(BM_OrganizationPlan)->Unit(benchmark::kMillisecond)->Iterations(3);

// The benchmark's argument switches include_review: 0 is off, 1 is on. The organisation plan is
// fetched before the loop, so its cost stays out of the result.
void BM_StructurePlan(benchmark::State& state) {
    const Scan& s = scan();
    const auto& org = organization();
    const auto profile = zorvin::structure_profile::StructureProfile::media_archive_default();
    const bool include_review = state.range(0) != 0;
    for (auto _ : state) {
        auto plan = zorvin::planner::generate_structure_plan_with_nodes(
            org, s.files, s.root / "Organised", s.root, s.root.string(), include_review, nullptr,
            &profile);
        // Leaves the loop at once, as a failed result holds no plan to count moves from.
        if (!plan) {
            state.SkipWithError(plan.error().message().c_str());
            return;
        }
        state.counters["moves"] = static_cast<double>(plan->actions.size());
    }
}
// Registers two runs, one without and one with include_review.
BENCHMARK(BM_StructurePlan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PhotosPlan(benchmark::State& state) {
    const Scan& s = scan();
    for (auto _ : state) {
        // The census is taken inside the loop, so this time covers census and plan together;
        // BM_PhotosCensus times the census alone, and the difference is roughly the plan's share.
        const auto census =
            zorvin::photos_pack::photos_census_from_nodes(s.files, zorvin::timefmt::now());
        auto plan = zorvin::photos_pack::generate_photos_structure_plan(
            census, s.root / "Sorted", s.root, s.root.string(), std::nullopt);
        if (!plan) {
            state.SkipWithError(plan.error().message().c_str());
            return;
        }
        state.counters["moves"] = static_cast<double>(plan->actions.size());
    }
}
BENCHMARK(BM_PhotosPlan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// The part of every planner's time that is the sealing of its plan (the
// actions through a value tree and the whole plan through its pretty text).
void BM_SealStructurePlan(benchmark::State& state) {
    const Scan& s = scan();
    const auto profile = zorvin::structure_profile::StructureProfile::media_archive_default();
    // Made once, with include_review on, and const, so each pass copies the same starting plan.
    const auto plan = zorvin::planner::generate_structure_plan_with_nodes(
        organization(), s.files, s.root / "Organised", s.root, s.root.string(), true, nullptr,
        &profile);
    if (!plan) {
        state.SkipWithError(plan.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        // Sealing works on the plan in place, so each pass needs its own copy. The copying is kept
        // out of the time, but the copy's destruction at the end of the pass is not.
        state.PauseTiming();
        zorvin::plan::ActionPlan copy = *plan;
        state.ResumeTiming();
        auto sealed = copy.seal_checksum();
        benchmark::DoNotOptimize(sealed);
    }
    state.counters["moves"] = static_cast<double>(plan->actions.size());
}
BENCHMARK(BM_SealStructurePlan)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first half of BM_PhotosPlan on its own, over the same nodes.
void BM_PhotosCensus(benchmark::State& state) {
    const Scan& s = scan();
    for (auto _ : state) {
        auto census =
            zorvin::photos_pack::photos_census_from_nodes(s.files, zorvin::timefmt::now());
        benchmark::DoNotOptimize(census);
    }
}
BENCHMARK(BM_PhotosCensus)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
