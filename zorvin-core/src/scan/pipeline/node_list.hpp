// The pipeline's own memory handling: the scanned list turned into file
// nodes without holding both whole, and freed memory given back to the
// system between stages, so a scan of millions of files peaks at the node
// list and what one stage adds to it. Called only by the driver.
#pragma once

#include <string>
#include <vector>

#include "zorvin/graph/graph.hpp"
#include "zorvin/scan/scanner.hpp"

namespace zorvin::pipeline::detail {

// The node of every scanned file, in walk order; `files` is emptied as the
// nodes are built and ends empty with no storage.
std::vector<graph::FileNode> take_file_nodes(std::vector<scanner::ScannedFile>& files,
                                             const std::string& volume_id);

// Returns the free memory of every allocator arena to the system (the scan's
// worker threads free into arenas the main thread does not allocate from).
void release_free_memory();

}  // namespace zorvin::pipeline::detail
