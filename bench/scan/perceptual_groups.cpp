// Bench tool: a whole scan of one folder (bench/scan_folder.hpp) into a
// fresh database, then every duplicate cluster written one a line, for
// perceptual_eval.py to score:
//   <type>\t<canonical path>\t<member path>\t<member path>...
// with type "exact" or "perceptual".
//   perceptual-groups <folder> <scan.db> <clusters.tsv>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>

#include "scan_folder.hpp"

using namespace zorvin;
using bench::fail;

int main(int argc, char** argv) {
    if (argc != 4)
        return fail("usage: perceptual-groups <folder> <scan.db> <clusters.tsv>");
    auto store = store::GraphStore::open(argv[2]);
    if (!store)
        return fail(store.error().message());
    auto result = bench::scan_folder(argv[1], *store);
    if (!result)
        return fail(result.error());
    // Read only after the scan has succeeded, since the scan is what fills the store. Both lists
    // are checked before the output file is opened, so a failure up to here leaves an existing
    // clusters file untouched.
    auto nodes = store->list_file_nodes();
    auto clusters = store->list_clusters();
    if (!nodes || !clusters)
        return fail("the scan's records cannot be read back");
    // Clusters name their files by node id, while the output needs paths; this map joins the two.
    std::unordered_map<std::string, std::string> path_of;
    for (const graph::FileNode& node : *nodes)
        path_of.emplace(std::string(node.id.value), node.path.native());
    std::ofstream out(argv[3], std::ios::binary);
    for (const graph::ClusterNode& cluster : *clusters) {
        // Any other cluster type gives null and is left out of the file.
        const char* type = cluster.cluster_type == graph::ClusterType::ExactDuplicate ? "exact"
                           : cluster.cluster_type == graph::ClusterType::PerceptualDuplicate
                               ? "perceptual"
                               : nullptr;
        if (type == nullptr)
            continue;
        // A cluster without a canonical file still writes an empty second field, so members always
        // start at the third. An id with no node also comes out as an empty field, because
        // operator[] inserts an empty string for it.
        out << type << '\t'
            << (cluster.canonical ? path_of[std::string(cluster.canonical->value)] : "");
        for (const graph::NodeId& member : cluster.members)
            out << '\t' << path_of[std::string(member.value)];
        out << '\n';
    }
    // These group counts come from the scan's own result, not from the lines written above.
    std::printf("files %llu  perceptual groups %llu  exact groups %llu\n",
                static_cast<unsigned long long>(result->stats.file_count),
                static_cast<unsigned long long>(result->perceptual.groups),
                static_cast<unsigned long long>(result->exact.groups));
    return 0;
}
