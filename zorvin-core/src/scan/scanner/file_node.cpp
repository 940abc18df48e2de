/*
 * Turns a scanned file into a graph node with a fresh id, moving its strings and paths instead of
 * copying them.
 */
#include "zorvin/scan/scanner.hpp"

namespace zorvin::scanner {

// The explicit copy selects the moving overload below and leaves the caller's record intact.
graph::FileNode scanned_to_file_node(const ScannedFile& file, const std::string& volume_id) {
    return scanned_to_file_node(ScannedFile(file), graph::VolumeId{volume_id});
}

graph::FileNode scanned_to_file_node(ScannedFile&& file, const graph::VolumeId& volume_id) {
    graph::FileNode node;
    node.id = graph::new_node_id();
    // Must come before the next line, which moves the path away.
    node.filename_tokens = graph::filename_tokens(file.path.filename());
    node.path = std::move(file.path);
    node.relative_path = std::move(file.relative_path);
    node.size = file.size;
    node.allocated_size = file.allocated_size;
    node.blake3_hash = std::move(file.blake3_hash);
    node.blake3_hash_is_sampled = file.blake3_hash_is_sampled;
    node.perceptual_hash = std::move(file.perceptual_hash);
    node.mime_type = std::move(file.mime_type);
    node.created_at = file.created_at;
    node.modified_at = file.modified_at;
    node.last_used_at = file.last_used_at;
    node.last_used_source = file.last_used_source;
    node.extension = std::move(file.extension);
    node.is_sacred = file.is_sacred;
    // The scan passes on only a flag, so a direct pattern match is recorded as the one reason and
    // the other two parts stay empty.
    if (file.is_sacred) {
        node.sacred_provenance =
            assessment::SacredProvenance{{assessment::SacredReason::DirectPatternMatch}, {}, {}};
    }
    node.volume_id = volume_id;
    return node;
}

}  // namespace zorvin::scanner
