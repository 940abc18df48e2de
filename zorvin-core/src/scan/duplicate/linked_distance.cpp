/*
 * Turns a similarity threshold into the largest bit distance, up to kMostDistance, that still
 * meets it: 0.9 gives 6, above 1 gives -1.
 */
#include "scan/duplicate/near_index.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate {

int max_linked_distance(double threshold) {
    int best = -1;
    for (int d = 0; d <= detail::NearKeyIndex::kMostDistance; ++d)
        if (1.0 - double(d) / 64.0 >= threshold)
            best = d;
    return best;
}

}  // namespace zorvin::duplicate
