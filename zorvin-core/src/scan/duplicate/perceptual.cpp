// Near-duplicate images: each group gathered around its keeper through an
// index on the images' looks, and groups of one picture joined.
//
// Images that are exact copies of each other (one content hash) are one
// image here, the copy the exact detector keeps; the others are that
// detector's to report. Images with equal looks (or, unlooked, equal
// fingerprints) are one vertex: they are near copies of each other, so a
// vertex of thousands of images is one step of the grouping, and its members
// are tied to the keeper by one edge each.
//
// The links are never listed. The keeper of each group asks the index for
// the vertices near it that are in no group yet and takes those that are
// near copies; a vertex that joins a group leaves the index as the next
// query meets it. A query gives up after kMostMisses vertices that it
// examined and did not take, so a crowd of look-alikes that are not copies
// (near-blank icons, pages of one layout) costs each query a bounded number
// of comparisons: the whole stage is n x bounded.
#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "scan/duplicate/emit.hpp"
#include "scan/duplicate/near_index.hpp"
#include "scan/duplicate/perceptual_links.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/graph/assessment.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate {
namespace {

using assessment::DecisionSource;
using fingerprint::ImageLook;

struct Image {
    const graph::FileNode* node;
    detail::ComparedImage compared;
};

// One vertex of the link graph: the images of one look (or, where the scan
// did not look, one fingerprint).
struct Vertex {
    detail::ComparedImage compared;
    std::vector<std::uint32_t> images;
};

// The images with a usable fingerprint, one per set of exact copies, in
// node order; flat pictures counted instead.
std::vector<Image> usable_images(std::span<const graph::FileNode> nodes,
                                 std::span<const fingerprint::IndexedLook> looks,
                                 DuplicateCounters& counters) {
    std::vector<Image> images;
    // An exact copy of an earlier image takes its place when it is the
    // copy to keep, as in the exact detector's fold.
    std::unordered_map<OptionalHashText, std::uint32_t> by_hash;
    std::size_t next_look = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const graph::FileNode& node = nodes[i];
        while (next_look < looks.size() && looks[next_look].index < i)
            ++next_look;
        std::optional<ImageLook> look;
        if (next_look < looks.size() && looks[next_look].index == i)
            look = looks[next_look].look;
        if (!node.perceptual_hash)
            continue;
        std::string_view text = *node.perceptual_hash;
        if (text.starts_with('+'))
            text.remove_prefix(1);
        const auto fingerprint = fingerprint::parse_perceptual_hash(text);
        if (!fingerprint)
            continue;
        if (look && look->flat) {
            ++counters.flat_fingerprints;
            continue;
        }
        ++counters.distinct_hashes;
        // The stored hash is of the pixels as stored; the look's is of the
        // picture as it is seen.
        const Image image{&node, {*fingerprint, look}};
        if (!node.blake3_hash || node.blake3_hash_is_sampled) {
            images.push_back(image);
            continue;
        }
        auto [it, added] =
            by_hash.try_emplace(node.blake3_hash, static_cast<std::uint32_t>(images.size()));
        if (added)
            images.push_back(image);
        else if (keeps_over(node, *images[it->second].node))
            images[it->second] = image;
    }
    return images;
}

struct CompareHash {
    std::size_t operator()(const detail::ComparedImage& image) const noexcept {
        if (!image.look)
            return std::hash<std::uint64_t>{}(image.fingerprint);
        std::size_t h = std::hash<std::uint64_t>{}(image.look->view_hash);
        h ^= std::hash<std::uint64_t>{}(image.look->cosine_hash) + 0x9e3779b97f4a7c15ULL + (h << 6);
        h ^= std::hash<float>{}(image.look->aspect) + (h << 6);
        h ^= std::hash<float>{}(image.look->chroma_blue) + (h << 6);
        h ^= std::hash<float>{}(image.look->chroma_red) + (h << 6);
        return h;
    }
};

struct CompareEqual {
    bool operator()(const detail::ComparedImage& a, const detail::ComparedImage& b) const {
        // A look describes what is compared; the stored fingerprint only
        // when there is none.
        return a.look == b.look && (a.look || a.fingerprint == b.fingerprint);
    }
};

std::vector<Vertex> vertices_of(const std::vector<Image>& images) {
    std::vector<Vertex> vertices;
    std::unordered_map<detail::ComparedImage, std::uint32_t, CompareHash, CompareEqual> by_key;
    for (std::uint32_t i = 0; i < images.size(); ++i) {
        auto [it, added] =
            by_key.try_emplace(images[i].compared, static_cast<std::uint32_t>(vertices.size()));
        if (added)
            vertices.push_back({images[i].compared, {}});
        vertices[it->second].images.push_back(i);
    }
    return vertices;
}

// The vertices' keys in the index: the look's cosine hash and its crop
// bands' (a text page or an icon shares its difference hash with many
// others, rarely its look), else the fingerprint. Two near copies are near
// in a key of each: the cosine hashes, or a band's and the other's whole.
struct Keys {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> owners;
    std::vector<std::uint32_t> first;  // vertex v's keys are [first[v], first[v + 1])
};

Keys keys_of(const std::vector<Vertex>& vertices) {
    Keys out;
    for (std::uint32_t v = 0; v < vertices.size(); ++v) {
        out.first.push_back(static_cast<std::uint32_t>(out.keys.size()));
        const auto& look = vertices[v].compared.look;
        out.keys.push_back(look ? look->cosine_hash : vertices[v].compared.fingerprint);
        out.owners.push_back(v);
        if (look)
            for (const ImageLook::CropBand& band : look->bands)
                if (band.aspect >= 0) {
                    out.keys.push_back(band.cosine_hash);
                    out.owners.push_back(v);
                }
    }
    out.first.push_back(static_cast<std::uint32_t>(out.keys.size()));
    return out;
}

// The vertices near one vertex's keys in the index, each once per query.
class NearVertices {
  public:
    NearVertices(const Keys& keys, std::size_t vertices)
        : keys_(keys), index_(keys.keys, keys.owners), stamp_(vertices, 0) {}

    // Calls visit(u) for each vertex u other than v near one of v's keys
    // that is not gone(u), until visit returns false.
    template <class Gone, class Visit>
    void query(std::uint32_t v, Gone&& gone, Visit&& visit) {
        ++query_;
        stamp_[v] = query_;
        bool going = true;
        for (std::uint32_t k = keys_.first[v]; going && k < keys_.first[v + 1]; ++k)
            index_.query(keys_.keys[k], kProbeDistance, kMostWalked, gone, [&](std::uint32_t u) {
                if (stamp_[u] == query_)
                    return true;
                stamp_[u] = query_;
                going = visit(u);
                return going;
            });
    }

  private:
    // The keys one probe walks at most.
    static constexpr std::uint32_t kMostWalked = 256;
    // Keys of near copies are within kLookMaxDistance bits; those of
    // vertices near enough to join a keeper's group, within
    // kMergeLookDistance.
    static constexpr int kProbeDistance = detail::kMergeLookDistance;
    static_assert(kProbeDistance <= detail::NearKeyIndex::kMostDistance);

    const Keys& keys_;
    detail::NearKeyIndex index_;
    std::vector<std::uint32_t> stamp_;
    std::uint32_t query_ = 0;
};

// A query gives up after this many vertices it examined and did not take.
constexpr int kMostMisses = 256;
// The earlier groups a vertex remembers being near enough to join.
constexpr std::size_t kMostJoinable = 4;

// The resolution of the picture itself: of the part kept once its borders
// are trimmed, so a copy with bars added does not keep over the picture.
// The size the scan decoded stands in for the header when none is stored.
std::uint64_t picture_resolution(const Image& image) {
    const graph::FileNode& node = *image.node;
    const auto& look = image.compared.look;
    if (!look)
        return image_resolution_score(node);
    const bool stored =
        node.media_metadata && node.media_metadata->width && node.media_metadata->height;
    const std::uint64_t whole =
        stored ? image_resolution_score(node) : std::uint64_t{look->size.width} * look->size.height;
    return static_cast<std::uint64_t>(double(whole) * look->kept_share);
}

// The keeper order over images whose resolution was read once.
struct Ranked {
    const std::vector<Image>& images;
    const std::vector<std::uint64_t>& resolution;

    bool operator()(std::uint32_t a, std::uint32_t b) const {
        return keeps_image_over(*images[a].node, resolution[a], *images[b].node, resolution[b]);
    }
};

void emit_cluster(DuplicateDetectionResult& result, const std::vector<Image>& images,
                  std::span<const std::uint32_t> members, double threshold,
                  const apfs_clone::CloneProbe& clones, detail::MemberStatus& status) {
    const int max_distance = max_linked_distance(threshold);
    std::vector<const graph::FileNode*> nodes;
    nodes.reserve(members.size());
    for (std::uint32_t index : members)
        nodes.push_back(images[index].node);
    const graph::FileNode& keeper = *nodes.front();
    // A second name of the same data frees nothing when removed.
    CollapseResult collapse = detail::collapse_siblings(nodes, keeper.id, clones, status);
    if (collapse.kept.size() < 2)
        return;
    const std::unordered_set<const graph::FileNode*> kept(collapse.kept.begin(),
                                                          collapse.kept.end());
    std::vector<graph::NodeId> ids;
    bool contains_sacred = false;
    double similarities = 0;
    const detail::ComparedImage& keeper_image = images[members.front()].compared;
    for (std::uint32_t index : members) {
        const graph::FileNode& node = *images[index].node;
        if (!kept.contains(&node))
            continue;
        ids.push_back(node.id);
        contains_sacred = contains_sacred || node.is_sacred;
        if (&node == &keeper)
            continue;
        const double similarity =
            1.0 -
            double(detail::edge_bits(keeper_image, images[index].compared, max_distance)) / 64.0;
        similarities += similarity;
        result.edges.push_back(
            graph::make_edge(keeper.id, node.id, graph::EdgeType::PerceptualDuplicateOf, similarity,
                             {"perceptual_similarity:" + text::fixed(similarity, 3)}));
    }
    const double mean = similarities / double(ids.size() - 1);
    std::string n = std::to_string(ids.size());
    graph::ClusterNode cluster = graph::make_cluster(
        graph::ClusterType::PerceptualDuplicate, std::move(ids), mean,
        "perceptual duplicate cluster at similarity >= " + text::fixed(threshold, 2));
    cluster.canonical = keeper.id;
    cluster.contains_sacred = contains_sacred;
    cluster.assessment = assessment::NodeAssessment{
        .classification = classifier::Classification::Unknown,
        .classification_confidence = assessment::clamp_unit(mean),
        .action_confidence = std::nullopt,
        .source = DecisionSource::DeterministicGraph,
        .evidence = {{assessment::EvidenceKind::DuplicateSignal,
                      "perceptual similarity avg: " + text::fixed(mean, 3),
                      assessment::clamp_unit(mean), DecisionSource::DeterministicGraph}},
        .rationale = "Perceptual duplicate cluster: " + n + " files, average similarity " +
                     text::fixed(mean, 3),
    };
    result.clusters.push_back(std::move(cluster));
    detail::count_cluster(result, collapse, contains_sacred);
}

}  // namespace

double perceptual_similarity(std::uint64_t a, std::uint64_t b) {
    return 1.0 - double(std::popcount(a ^ b)) / 64.0;
}

std::uint64_t image_resolution_score(const graph::FileNode& node) {
    if (node.media_metadata && node.media_metadata->width && node.media_metadata->height) {
        return std::uint64_t{*node.media_metadata->width} * *node.media_metadata->height;
    }
    auto dimensions = fingerprint::image_dimensions(node.path);
    return dimensions ? std::uint64_t{dimensions->width} * dimensions->height : 0;
}

DuplicateDetectionResult detect_perceptual_duplicates(std::span<const graph::FileNode> nodes,
                                                      double threshold,
                                                      const apfs_clone::CloneProbe& clones) {
    return detect_perceptual_duplicates(nodes, threshold, {}, clones);
}

DuplicateDetectionResult detect_perceptual_duplicates(
    std::span<const graph::FileNode> nodes, double threshold,
    std::span<const fingerprint::IndexedLook> looks, const apfs_clone::CloneProbe& clones) {
    DuplicateDetectionResult result;
    result.nodes_considered = nodes.size();
    const std::vector<Image> images = usable_images(nodes, looks, result);
    const int max_distance = max_linked_distance(threshold);
    if (images.size() < 2 || max_distance < 0)
        return result;
    std::vector<Vertex> vertices = vertices_of(images);
    const Keys keys = keys_of(vertices);
    NearVertices near(keys, vertices.size());
    auto match = [&](std::uint32_t a, std::uint32_t b) {
        return detail::match_bits(vertices[a].compared, vertices[b].compared, max_distance);
    };

    // Resolutions are read, and keepers ranked, only where a group can form:
    // a vertex of several images, or one with a near copy.
    std::vector<bool> grouped(vertices.size(), false);
    for (std::uint32_t v = 0; v < vertices.size(); ++v) {
        if (grouped[v] || vertices[v].images.size() > 1) {
            grouped[v] = true;
            continue;
        }
        int misses = 0;
        near.query(
            v, [](std::uint32_t) { return false; },
            [&](std::uint32_t u) {
                if (match(v, u)) {
                    grouped[v] = grouped[u] = true;
                    return false;
                }
                return ++misses < kMostMisses;
            });
    }
    std::vector<std::uint64_t> resolution(images.size(), 0);
    std::vector<std::uint32_t> candidates;  // vertices, each by its best image
    std::vector<std::uint32_t> best(vertices.size(), 0);
    const Ranked ranked{images, resolution};
    for (std::uint32_t v = 0; v < vertices.size(); ++v) {
        if (!grouped[v])
            continue;
        Vertex& vertex = vertices[v];
        for (std::uint32_t index : vertex.images)
            resolution[index] = picture_resolution(images[index]);
        std::sort(vertex.images.begin(), vertex.images.end(), ranked);
        best[v] = vertex.images.front();
        candidates.push_back(v);
    }
    std::sort(candidates.begin(), candidates.end(),
              [&](std::uint32_t a, std::uint32_t b) { return ranked(best[a], best[b]); });

    // The best vertex in no group yet keeps, and takes every vertex in none
    // that is a near copy of it. So every member is near its keeper, and no
    // group chains through its members. Then a group joins the first earlier
    // one whose keeper each of its vertices is near enough to
    // (near_enough_to_join), so the copies of one picture that are not all
    // near copies of one keeper still make one group, and every member is
    // still near the keeper it ends up with.
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::vector<bool> taken(vertices.size(), false);
    std::vector<std::vector<std::uint32_t>> groups;  // vertices, keeper first
    std::vector<std::uint32_t> joined;               // per group: the group it joined, or kNone
    std::vector<std::vector<std::uint32_t>> joinable(vertices.size());
    auto gone = [&](std::uint32_t u) { return taken[u] || !grouped[u]; };
    for (std::uint32_t v : candidates) {
        if (taken[v])
            continue;
        const auto g = static_cast<std::uint32_t>(groups.size());
        std::vector<std::uint32_t> group{v};
        taken[v] = true;
        int misses = 0;
        near.query(v, gone, [&](std::uint32_t u) {
            if (match(v, u)) {
                taken[u] = true;
                group.push_back(u);
                return true;
            }
            if (joinable[u].size() < kMostJoinable &&
                detail::near_enough_to_join(vertices[v].compared, vertices[u].compared,
                                            max_distance))
                joinable[u].push_back(g);
            return ++misses < kMostMisses;
        });
        std::uint32_t into = kNone;
        for (std::uint32_t h : joinable[v]) {
            const bool all = joined[h] == kNone && std::ranges::all_of(group, [&](std::uint32_t u) {
                                 return std::ranges::find(joinable[u], h) != joinable[u].end();
                             });
            if (all) {
                into = h;
                break;
            }
        }
        if (into != kNone)
            groups[into].insert(groups[into].end(), group.begin(), group.end());
        groups.push_back(into == kNone ? std::move(group) : std::vector<std::uint32_t>{});
        joined.push_back(into);
    }

    detail::MemberStatus status;
    std::vector<std::uint32_t> members;
    for (const std::vector<std::uint32_t>& group : groups) {
        members.clear();
        for (std::uint32_t u : group)
            members.insert(members.end(), vertices[u].images.begin(), vertices[u].images.end());
        if (members.size() < 2)
            continue;
        std::sort(members.begin() + 1, members.end(), ranked);
        emit_cluster(result, images, members, threshold, clones, status);
    }
    return result;
}

}  // namespace zorvin::duplicate
