// The scan database the window benchmark answers in: `pairs` exact duplicate
// pairs of a photo library and its copy under /home/user/backup, so `pairs`
// open findings, none answered yet (the files themselves are not on disk),
// with the review queue built as a scan builds it (after "--unqueued", not).
//   review-queue-db <database path> <pairs> [--unqueued]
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
    const bool queued = argc == 3;
    if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "--unqueued")) {
        std::fprintf(stderr, "usage: review-queue-db <database path> <pairs> [--unqueued]\n");
        return 2;
    }
    const std::filesystem::path db = argv[1];
    const std::size_t pairs = std::strtoull(argv[2], nullptr, 10);
    auto store = store::GraphStore::open(db);
    if (!store) {
        std::fprintf(stderr, "cannot open %s: %s\n", db.c_str(), store.error().message().c_str());
        return 1;
    }
    auto [nodes, clusters] = bench::duplicate_pairs(pairs);
    if (auto put = store->put_file_nodes_batch(nodes); !put) {
        std::fprintf(stderr, "cannot write file nodes: %s\n", put.error().message().c_str());
        return 1;
    }
    if (auto put = store->put_clusters_batch(clusters); !put) {
        std::fprintf(stderr, "cannot write clusters: %s\n", put.error().message().c_str());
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
