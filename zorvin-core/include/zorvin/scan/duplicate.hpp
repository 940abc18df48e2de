// Duplicate detection over the file nodes of a scan: exact duplicates by
// content hash (sampled hashes confirmed over the whole content), size
// candidates for scans that did not hash, and the targeted hashing that turns
// candidates into confirmed clusters. Shared by every duplicate detector: the
// result record, the keeper order (which copy to keep), the backup-path and
// active-root tests, and the collapse of hard-link and clone siblings, which
// free nothing when removed.
//
// Every cluster names its keeper as canonical and carries an assessment
// from DeterministicGraph with one DuplicateSignal atom; its edges tie its n
// members together with n - 1 edges, as an edge per pair would grow with the
// square of a group (thousands of empty or identical files are common).
//
// Everything here runs on the caller's thread and never fails: a file that
// cannot be read again is dropped from its group with a warning event
// (target "zorvin_core::duplicate"). Nodes are read, never changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zorvin/base/paths.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/scan/apfs_clone.hpp"
#include "zorvin/scan/fingerprint.hpp"

namespace zorvin::duplicate {

// The six counters every duplicate detector reports.
struct DuplicateCounters {
    std::uint64_t nodes_considered = 0;
    std::uint64_t distinct_hashes = 0;
    std::uint64_t groups = 0;
    std::uint64_t total_files = 0;
    std::uint64_t space_recoverable_bytes = 0;
    std::uint64_t sacred_clusters = 0;
    // Perceptual detector only: images the scan found flat (no shape to
    // compare, fingerprint::ImageLook) and that were therefore left out.
    std::uint64_t flat_fingerprints = 0;
};

struct DuplicateDetectionResult : DuplicateCounters {
    std::vector<graph::ClusterNode> clusters;
    std::vector<graph::Edge> edges;  // cluster by cluster
};

// The lower-cased path contains "backup", "transfer", "normalized" or "mirror".
bool is_backup_path(paths::PathView path);

// The lower-cased path contains "/workspace/active/", or lies in a home
// folder ("/users/" or, on Linux, "/home/" in it, or inside the folder $HOME
// names) without "/backup" in it.
bool is_active_root(paths::PathView path);

// The keeper order: true when `a` is the better copy to keep than `b`
// (sacred, then active root, then not a backup path, then more of hash,
// extension and creation time present, then the shorter path in bytes, then
// the path that sorts first component by component).
bool keeps_over(const graph::FileNode& a, const graph::FileNode& b);

// The keeper order for images: sacred, then the larger resolution
// (image_resolution_score), then the larger size, then keeps_over.
bool keeps_image_over(const graph::FileNode& a, const graph::FileNode& b);
// The same with the resolutions already read.
bool keeps_image_over(const graph::FileNode& a, std::uint64_t resolution_a,
                      const graph::FileNode& b, std::uint64_t resolution_b);

using KeeperOrder = bool (*)(const graph::FileNode&, const graph::FileNode&);

// The keeper of `members` (at least one): the first member, replaced by
// each following one that keeps over it in `order`.
const graph::FileNode& choose_keeper(std::span<const graph::FileNode* const> members,
                                     KeeperOrder order = keeps_over);

struct CollapseResult {
    std::vector<const graph::FileNode*> kept;  // keeper first, then by path
    std::uint64_t reclaimable_bytes = 0;       // sizes of the kept non-keepers, saturating
    std::uint64_t hardlink_siblings = 0;
    std::uint64_t clone_siblings = 0;
};

// Leaves out every member that shares a (device, inode) or a clone identity
// with a member before it, walking the keeper first and the others by path.
// Reads each member's status afresh (a link not followed), as a file can be
// replaced or linked after the scan. The keeper is always kept.
CollapseResult collapse_hardlink_siblings(
    std::span<const graph::FileNode* const> members, const graph::NodeId& keeper_id,
    const apfs_clone::CloneProbe& clones = apfs_clone::clone_identity);

// One ExactDuplicate cluster per group of nodes with the same hash text that
// still has two members after the collapse, in the order each hash first
// appears among `nodes`; groups relying on a sampled hash are hashed again in
// full and regrouped first. Members keeper first, then by path; one
// ExactDuplicateOf edge from each other member to the keeper.
DuplicateDetectionResult detect_exact_duplicates(
    std::span<const graph::FileNode> nodes,
    const apfs_clone::CloneProbe& clones = apfs_clone::clone_identity);

// Width x height in pixels, from the node's media facts or else from the
// image header at its path (decoder chosen by extension); 0 when neither
// tells.
std::uint64_t image_resolution_score(const graph::FileNode& node);

// Similarity of two image fingerprints: 1 - differing bits / 64.
double perceptual_similarity(std::uint64_t a, std::uint64_t b);

// The largest number of differing bits at which two fingerprints are still
// `threshold` similar, or -1 when not even equal ones are; at most 11, the
// most the detector's index finds (a threshold below 53/64 links as 53/64
// does: fingerprints further apart than that match at random).
int max_linked_distance(double threshold);

// Two images are near copies when, where the scan looked at both
// (fingerprint::ImageLook, which trims uniform borders), either
// - the wider aspect ratio of what is kept is at most kAspectMaxRatio times
//   the narrower, their view hashes are at least `threshold` similar and
//   their cosine and column hashes each differ in at most kLookMaxDistance
//   bits and their grey layouts agree, or
// - one has a crop band of an aspect within kBandAspectMaxRatio of the
//   other's aspect (so the other may be a centred crop of it, removing at
//   most a fifth of the picture), and that band's view hash is at least
//   `threshold` similar to the other's and its cosine hash within
//   kLookMaxDistance bits of the other's;
// and, when both are colourful (the strongest colour of a cell of the look's
// colour layout at least kColourfulChroma levels), their mean chromas lie
// within kChromaMaxShift levels (summed) and their colour layouts agree (a
// grey copy of a colour picture is still a copy; a recolour is not); two of
// little shape (ramps, vignettes) must also agree in the hue of their mean
// colours.
// Images the scan did not look at are compared by their stored fingerprints
// alone, with each other only. The bounds were chosen on real pictures,
// their ordinary variants and look-alikes (bench/perceptual_eval.py).
inline constexpr int kLookMaxDistance = 8;
inline constexpr float kAspectMaxRatio = fingerprint::kBandLeastRatio;
inline constexpr float kBandAspectMaxRatio = 1.03f;
inline constexpr float kColourfulChroma = 8.0f;
inline constexpr float kChromaMaxShift = 30.0f;

// PerceptualDuplicate clusters of near-copy images, each gathered around its
// keeper: the best image in no cluster yet (keeps_image_over, the resolution
// being that of the part kept once borders are trimmed, and the whole taken
// from the size the scan decoded when the node stores none) keeps, and every
// near copy of it in no cluster yet joins it. Then a cluster joins the first
// earlier one (not itself joined) whose keeper each of its members is near
// enough to: within twice the linked distance of its view hash (or
// fingerprint), at an aspect and in colours that agree; so the copies of one
// picture are one cluster, every member lies within that bound of its
// keeper, and a cluster never chains from one picture to another through
// its members. The cluster's members are the keeper, then the others in
// keeper order; its PerceptualDuplicateOf edges go from the keeper to each
// other member, with that pair's similarity (of the hashes that matched);
// its confidence is the mean similarity of its edges.
//
// The near copies of a keeper are found through an index on the looks'
// cosine hashes (and their crop bands'), and no pair is listed: each
// keeper's search gives up after a bounded number of images it examined and
// did not take, so a crowd of look-alikes that are no copies (near-blank
// icons) costs each search a bounded number of comparisons, and the whole
// detector grows as n times that bound.
//
// `looks` (ascending by index, an index being a place in `nodes`) are the
// scan's looks at its images; an image without one is compared by its
// fingerprint alone, with other images without one. An image the scan found
// flat takes no part and is only counted (flat_fingerprints). Exact copies
// (one whole-content hash) are one image here, the copy keeps_over keeps, so
// a cluster never repeats an exact duplicate group and no file's bytes are
// counted in both. Hard-link and clone siblings of a member leave the
// cluster as in the exact detector, so the recoverable bytes count only
// copies whose removal frees space; a cluster left with one member is
// dropped. Nodes without a readable fingerprint take no part.
DuplicateDetectionResult detect_perceptual_duplicates(
    std::span<const graph::FileNode> nodes, double threshold,
    std::span<const fingerprint::IndexedLook> looks,
    const apfs_clone::CloneProbe& clones = apfs_clone::clone_identity);

// The same without looks.
DuplicateDetectionResult detect_perceptual_duplicates(
    std::span<const graph::FileNode> nodes, double threshold,
    const apfs_clone::CloneProbe& clones = apfs_clone::clone_identity);

struct CandidateDuplicateGroup {
    std::string method;                     // "size_extension" or "size_exhaustive"
    std::string extension;                  // empty for "size_exhaustive"
    std::vector<std::string> member_paths;  // relative paths, in node order
    std::uint64_t size_bytes = 0;
    std::uint64_t file_count = 0;
    bool contains_sacred = false;

    // size_bytes x (file_count - 1): what removing all copies but one frees.
    std::uint64_t potential_bytes() const;
};

struct CandidateDuplicateStats {
    std::uint64_t groups = 0;
    std::uint64_t total_files = 0;
    std::uint64_t potential_bytes = 0;

    friend bool operator==(const CandidateDuplicateStats&,
                           const CandidateDuplicateStats&) = default;
};

struct SizeCandidates {
    std::vector<CandidateDuplicateGroup> groups;  // most potential bytes first
    CandidateDuplicateStats stats;
};

struct ConfirmedCandidateResult {
    DuplicateDetectionResult result;
    std::uint64_t hashed_candidate_groups = 0;
    std::uint64_t confirmed_groups = 0;
    std::uint64_t confirmed_files = 0;
    std::uint64_t confirmed_bytes = 0;
};

// The ids of the members of `clusters`. A scan that reused hashes from a
// checkpoint has exact clusters already; leaving their members out of the
// candidate grouping keeps one group from being found and counted twice.
std::unordered_set<std::string> clustered_ids(std::span<const graph::ClusterNode> clusters);

// Groups of at least two and at most `max_group` nodes of equal size (at
// least `min_bytes`) and equal non-empty extension, as stored; larger groups
// are dropped whole. Nodes whose id is in `exclude` take no part. Ordered by
// potential bytes, largest first; ties in the order their first member
// appears among `nodes`.
SizeCandidates detect_size_candidates(std::span<const graph::FileNode> nodes,
                                      std::uint64_t min_bytes, std::uint64_t max_group,
                                      const std::unordered_set<std::string>& exclude = {});

// Groups of at least two nodes of equal size, every node taking part (empty
// files too) except those in `exclude`, no upper bound; same order.
std::vector<CandidateDuplicateGroup> detect_size_candidates_exhaustive(
    std::span<const graph::FileNode> nodes, const std::unordered_set<std::string>& exclude = {});

// Hashes the whole content of every member of each group (found by relative
// path among `nodes`) and makes an ExactDuplicate cluster of every set of
// equal hashes that keeps two members after the collapse.
ConfirmedCandidateResult confirm_candidates_with_hash(
    std::span<const CandidateDuplicateGroup> groups, std::span<const graph::FileNode> nodes,
    const apfs_clone::CloneProbe& clones = apfs_clone::clone_identity);

}  // namespace zorvin::duplicate
