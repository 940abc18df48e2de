// The scan database the review benchmarks answer in: `pairs` exact duplicate
// pairs of a photo library and its copy under its folder "backup", so `pairs`
// open findings, none answered yet, with the review queue built as a scan
// builds it (after "--unqueued", not). The library lies in /home/user and its
// files are not on disk; after "--on-disk DIR" it lies in DIR, a folder that
// is not there yet, and every file of it is made there, empty (the database
// gives each its size), so a plan of its answers has something to move.
// After "--scan-root DIR" the database names DIR as the folder its scan
// was of (the root a plan of it is held to when it runs).
//   review-queue-db <database path> <pairs> [--unqueued] [--on-disk DIR] [--scan-root DIR]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_scan.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/review.hpp"

int main(int argc, char** argv) {
    using namespace zorvin;
    bool queued = true;
    std::string home = "/home/user";
    bool on_disk = false;
    std::string scan_root;
    bool usage = argc < 3;
    for (int i = 3; i < argc && !usage; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--unqueued") {
            queued = false;
        } else if (arg == "--on-disk" && i + 1 < argc) {
            home = std::filesystem::absolute(argv[++i]).lexically_normal().string();
            on_disk = true;
        } else if (arg == "--scan-root" && i + 1 < argc) {
            scan_root = std::filesystem::absolute(argv[++i]).lexically_normal().string();
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: review-queue-db <database path> <pairs> [--unqueued] [--on-disk DIR] "
                     "[--scan-root DIR]\n");
        return 2;
    }
    const std::filesystem::path db = argv[1];
    const std::size_t pairs = std::strtoull(argv[2], nullptr, 10);
    auto [nodes, clusters] = bench::duplicate_pairs(pairs, home);
    if (on_disk && !bench::make_empty_files(home, nodes))
        return 1;
    auto store = store::GraphStore::open(db);
    if (!store) {
        std::fprintf(stderr, "cannot open %s: %s\n", db.c_str(), store.error().message().c_str());
        return 1;
    }
    if (auto put = store->put_file_nodes_batch(nodes); !put) {
        std::fprintf(stderr, "cannot write file nodes: %s\n", put.error().message().c_str());
        return 1;
    }
    if (auto put = store->put_clusters_batch(clusters); !put) {
        std::fprintf(stderr, "cannot write clusters: %s\n", put.error().message().c_str());
        return 1;
    }
    if (!scan_root.empty())
        if (auto saved = store->save_scan_checkpoint(scan_root, {}); !saved) {
            std::fprintf(stderr, "cannot save the scan root: %s\n",
                         saved.error().message().c_str());
            return 1;
        }
    if (queued)
        if (auto built = review::ensure_review_queue(*store, "vnx.zorvin.base.v1"); !built) {
            std::fprintf(stderr, "cannot build the review queue: %s\n",
                         built.error().message().c_str());
            return 1;
        }
    return 0;
}
