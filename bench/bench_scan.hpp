// What the store-backed benchmarks share: file nodes shaped like a photo
// library's, and a scan database in a fresh temporary folder (TMPDIR chooses
// where) that is removed with everything in it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "zorvin/base/blake3.hpp"
#include "zorvin/graph/graph.hpp"

namespace zorvin::bench {

// File `i` of a photo library in the folder `home`, with the digest of
// `hash_key` (equal keys make duplicates).
inline graph::FileNode photo_node(std::size_t i, std::size_t hash_key,
                                  const std::string& home = "/home/user") {
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.relative_path =
        "photos/2024/trip-" + std::to_string(i / 500) + "/IMG_" + std::to_string(i) + ".JPG";
    node.path = home + "/" + node.relative_path;
    node.size = 1'000'000 + i;
    node.allocated_size = node.size + 4096;
    node.blake3_hash = blake3::hex_digest(std::to_string(hash_key));
    node.mime_type = "image/jpeg";
    node.modified_at = {1'700'000'000 + static_cast<std::int64_t>(i), 0};
    node.extension = "JPG";
    node.filename_tokens = graph::filename_tokens(node.path);
    node.volume_id = {"home-user"};
    return node;
}

// `pairs` photos in `home`, each with one copy under its folder "backup", and
// the exact-duplicate cluster of each pair (the original its canonical member).
struct DuplicatePairs {
    std::vector<graph::FileNode> nodes;
    std::vector<graph::ClusterNode> clusters;
};

inline DuplicatePairs duplicate_pairs(std::size_t pairs, const std::string& home = "/home/user") {
    DuplicatePairs out;
    out.nodes.reserve(2 * pairs);
    out.clusters.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        graph::FileNode original = photo_node(i, i, home);
        graph::FileNode copy = photo_node(i, i, home);
        copy.path = home + "/backup/" + copy.relative_path;
        graph::ClusterNode cluster = graph::make_cluster(
            graph::ClusterType::ExactDuplicate, {original.id, copy.id}, 1.0, "same content");
        cluster.canonical = original.id;
        out.nodes.push_back(std::move(original));
        out.nodes.push_back(std::move(copy));
        out.clusters.push_back(std::move(cluster));
    }
    return out;
}

struct TempDb {
    std::filesystem::path dir;
    TempDb() {
        std::string pattern = std::filesystem::temp_directory_path() / "zorvin-bench-XXXXXX";
        dir = ::mkdtemp(pattern.data());
    }
    ~TempDb() { std::filesystem::remove_all(dir); }
    TempDb(const TempDb&) = delete;
    TempDb& operator=(const TempDb&) = delete;
    std::filesystem::path db() const { return dir / "scan.db"; }
};

// Every file of `nodes` made empty (the database gives each its size) under
// `dir`, a folder that did not exist; false, after saying why on stderr, when
// one cannot be made.
inline bool make_empty_files(const std::filesystem::path& dir,
                             const std::vector<graph::FileNode>& nodes) {
    std::error_code error;
    if (!std::filesystem::create_directory(dir, error)) {
        std::fprintf(stderr, "cannot make %s: %s\n", dir.c_str(),
                     error ? error.message().c_str() : "it exists");
        return false;
    }
    for (const graph::FileNode& node : nodes) {
        std::filesystem::create_directories(node.path.parent_path(), error);
        const int fd = ::open(node.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (error || fd < 0) {
            std::fprintf(stderr, "cannot make %s\n", node.path.c_str());
            return false;
        }
        ::close(fd);
    }
    return true;
}

}  // namespace zorvin::bench
