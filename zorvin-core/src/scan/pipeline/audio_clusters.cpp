// The cluster-making pieces of the audio stage: Camelot keys, member
// normalisation and the string-keyed groups.
#include <algorithm>

#include "scan/audio_metadata/number_text.hpp"
#include "scan/pipeline/audio_labels.hpp"
#include "zorvin/scan/audio_stage.hpp"

namespace zorvin::pipeline {

// For numbers 1 to 12 this is a form that parse_camelot_key reads back to the same key.
std::string CamelotKey::text() const {
    return std::to_string(number) + letter;
}

std::optional<CamelotKey> parse_camelot_key(std::string_view text) {
    std::string compact;
    for (char c : text) {
        // Separators are dropped wherever they stand, so both 8-a and 8 A read as 8A, and 1 2b
        // reads as 12B.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '-')
            continue;
        compact += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (compact.empty())
        return std::nullopt;
    const char letter = compact.back();
    if (letter != 'A' && letter != 'B')
        return std::nullopt;
    compact.pop_back();
    auto number = audio_metadata::detail::parse_unsigned(compact, 255);
    // The range check also makes the narrowing to a byte below lossless.
    if (!number || *number < 1 || *number > 12)
        return std::nullopt;
    return CamelotKey{static_cast<std::uint8_t>(*number), letter};
}

std::optional<std::vector<graph::NodeId>> normalize_cluster_members(
    std::vector<graph::NodeId> members) {
    // A single member makes no cluster. Duplicates are kept and count towards the two.
    if (members.size() < 2)
        return std::nullopt;
    // Sorting makes the result independent of the order in which members were gathered, and puts
    // the smallest id first, where push_audio_cluster takes its canonical member from.
    std::sort(members.begin(), members.end());
    return members;
}

void push_audio_cluster(graph::ClusterType kind, std::vector<graph::NodeId> members,
                        std::string label, const ProtectionMap& protection,
                        std::vector<graph::ClusterNode>& clusters) {
    // One protected member marks the whole cluster, and an id absent from the map counts as
    // unprotected. This and the canonical id must be worked out before the members are moved into
    // make_cluster.
    const bool sacred = std::any_of(members.begin(), members.end(), [&](const graph::NodeId& id) {
        auto it = protection.find(id);
        return it != protection.end() && it->second;
    });
    std::optional<graph::NodeId> canonical =
        members.empty() ? std::nullopt : std::optional(members.front());
    graph::ClusterNode cluster = graph::make_cluster(
        kind, std::move(members), detail::audio_cluster_confidence, std::move(label));
    cluster.canonical = std::move(canonical);
    cluster.contains_sacred = sacred;
    clusters.push_back(std::move(cluster));
}

std::uint64_t build_string_keyed_clusters(const TextGroups& groups, graph::ClusterType kind,
                                          std::string_view field, const ProtectionMap& protection,
                                          std::vector<graph::ClusterNode>& clusters) {
    std::uint64_t made = 0;
    for (const auto& [text, members] : groups) {
        // The members are passed by value, so the caller's groups keep their own order.
        auto sorted = normalize_cluster_members(members);
        if (!sorted)
            continue;
        push_audio_cluster(kind, std::move(*sorted), detail::field_label(field, text), protection,
                           clusters);
        ++made;
    }
    // Counts the clusters added, not the groups seen: groups of sizes 3, 1 and 2 give 2.
    return made;
}

}  // namespace zorvin::pipeline
