#include "pipeline/node_list.hpp"

#include <malloc.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

namespace zorvin::pipeline::detail {
namespace {

// Scanned files turned into nodes per round: enough to keep every worker
// busy, few enough that the list of scanned files shrinks in steps.
constexpr std::size_t kRound = 16384;

}  // namespace

std::vector<graph::FileNode> take_file_nodes(std::vector<scanner::ScannedFile>& files,
                                             const std::string& volume_id) {
    const graph::VolumeId volume{volume_id};
    std::vector<graph::FileNode> nodes;
    nodes.reserve(files.size());
    // Built from the back, a round at a time on the pool (each node depends
    // on its own file only, and lands at its own index), so the scanned list
    // can shrink as it goes: each node takes its file's texts over, and each
    // time the list has lost half its length it moves into storage of its
    // length, so the nodes never sit beside every scanned file. The node
    // list is reversed at the end (moves only), so the order is the walk's.
    while (!files.empty()) {
        const std::size_t count = std::min(files.size(), kRound);
        const std::size_t last = files.size() - 1;
        const std::size_t base = nodes.size();
        nodes.resize(base + count);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t k = range.begin(); k != range.end(); ++k) {
                                  nodes[base + k] = scanner::scanned_to_file_node(
                                      std::move(files[last - k]), volume);
                              }
                          });
        files.resize(files.size() - count);
        if (files.size() <= files.capacity() / 2) {
            files.shrink_to_fit();
        }
    }
    std::vector<scanner::ScannedFile>().swap(files);
    std::reverse(nodes.begin(), nodes.end());
    return nodes;
}

void release_free_memory() {
    ::malloc_trim(0);
}

}  // namespace zorvin::pipeline::detail
