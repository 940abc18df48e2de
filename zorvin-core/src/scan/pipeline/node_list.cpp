#include "scan/pipeline/node_list.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>

namespace zorvin::pipeline::detail {
namespace {

// Scanned files turned into nodes per round: enough to keep every worker
// busy, few enough that the list of scanned files shrinks in steps.
constexpr std::size_t kRound = 16384;

// Hands the whole pages of `files`' storage past its last element back to
// the system. The elements there are destroyed, so nothing reads those bytes
// again; the storage stays the vector's (a page touched later comes back
// zeroed), so neither the list nor the allocator notices.
void release_storage_past_end(std::vector<scanner::ScannedFile>& files) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(files.data() + files.size());
    const auto last = reinterpret_cast<std::uintptr_t>(files.data() + files.capacity());
    const std::uintptr_t begin = (first + page - 1) & ~(page - 1);
    const std::uintptr_t end = last & ~(page - 1);
    if (begin < end) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

}  // namespace

std::vector<graph::FileNode> take_file_nodes(std::vector<scanner::ScannedFile>& files,
                                             const std::string& volume_id) {
    const graph::VolumeId volume{volume_id};
    std::vector<graph::FileNode> nodes;
    nodes.reserve(files.size());
    // Built from the back, a round at a time on the pool (each node depends
    // on its own file only, and lands at its own index), so the scanned list
    // can shrink as it goes: each node takes its file's texts over, and the
    // pages the round's files held go back to the system at once (no copy
    // of the rest into smaller storage), so the nodes never sit beside every
    // scanned file. The node list is reversed at the end (moves only), so
    // the order is the walk's.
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
        release_storage_past_end(files);
    }
    std::vector<scanner::ScannedFile>().swap(files);
    std::reverse(nodes.begin(), nodes.end());
    return nodes;
}

void release_free_memory() {
    ::malloc_trim(0);
}

}  // namespace zorvin::pipeline::detail
