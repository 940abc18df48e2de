// The order in which clusters are examined. The findings are sorted again at
// the end, so this only decides which inconsistency is met first.
#include "zorvin/planning/review.hpp"

namespace zorvin::review {
namespace {

int type_rank(graph::ClusterType type) {
    using T = graph::ClusterType;
    switch (type) {
        case T::ExactDuplicate:
            return 0;
        case T::PerceptualDuplicate:
            return 1;
        case T::MigrationFamily:
            return 2;
        case T::BackupFamily:
            return 3;
        case T::SemanticDuplicate:
            return 4;
        case T::ProjectFamily:
            return 5;
        case T::TemporalGroup:
            return 6;
        case T::AudioByBpm:
            return 7;
        case T::AudioByKey:
            return 8;
        case T::AudioByGenre:
            return 9;
    }
    return 10;
}

}  // namespace

std::strong_ordering cluster_sort_key(const graph::ClusterNode& a, const graph::ClusterNode& b) {
    if (auto c = type_rank(a.cluster_type) <=> type_rank(b.cluster_type); c != 0)
        return c;
    if (auto c = b.members.size() <=> a.members.size(); c != 0)
        return c;
    if (auto c = std::strong_order(b.confidence, a.confidence); c != 0)
        return c;
    return a.id.value <=> b.id.value;
}

}  // namespace zorvin::review
