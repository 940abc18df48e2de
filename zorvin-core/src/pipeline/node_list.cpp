#include "pipeline/node_list.hpp"

#include <malloc.h>

#include <algorithm>

namespace zorvin::pipeline::detail {

std::vector<graph::FileNode> take_file_nodes(std::vector<scanner::ScannedFile>& files,
                                             const std::string& volume_id) {
    std::vector<graph::FileNode> nodes;
    nodes.reserve(files.size());
    // Built from the back so the scanned list can shrink as it goes: each
    // time it has lost half its length it moves into storage of its length,
    // and the nodes never sit beside every scanned file. The node list is
    // reversed at the end (moves only), so the order is the walk's.
    while (!files.empty()) {
        nodes.push_back(scanner::scanned_to_file_node(files.back(), volume_id));
        files.pop_back();
        if (files.size() <= files.capacity() / 2) {
            files.shrink_to_fit();
            release_free_memory();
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
