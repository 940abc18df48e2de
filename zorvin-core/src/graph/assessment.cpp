/*
 * Brings evidence into one stored form: weights within 0 to 1, one atom for each kind and value,
 * sorted, and at most kMaxEvidence of them.
 */
#include "zorvin/graph/assessment.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace zorvin::assessment {
namespace {

std::string_view kind_name(EvidenceKind kind) {
    for (const auto& [value, name] : record::DescribeEnum<EvidenceKind>::names)
        if (value == kind)
            return name;
    return {};
}

}  // namespace

double clamp_unit(double value) {
    // std::clamp would hand NaN back, since comparisons with it are false.
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

std::vector<EvidenceAtom> normalize_evidence(std::vector<EvidenceAtom> evidence) {
    std::vector<EvidenceAtom> kept;
    std::map<std::pair<EvidenceKind, std::string>, std::size_t> index;
    for (EvidenceAtom& atom : evidence) {
        atom.weight = clamp_unit(atom.weight);
        // kept.size() is the place the atom takes if it is new. For a repeat, the heavier atom
        // replaces the other in that place, so the index stays right; on equal weights the first
        // stays.
        auto [it, inserted] = index.try_emplace({atom.kind, atom.value}, kept.size());
        if (inserted)
            kept.push_back(std::move(atom));
        else if (atom.weight > kept[it->second].weight)
            kept[it->second] = std::move(atom);
    }
    // By the kind's written name, not its declaration order, so the stored
    // order reads alphabetically.
    std::sort(kept.begin(), kept.end(), [](const EvidenceAtom& a, const EvidenceAtom& b) {
        return std::tuple(kind_name(a.kind), std::string_view(a.value)) <
               std::tuple(kind_name(b.kind), std::string_view(b.value));
    });
    // Cut after sorting, so the order by name decides what stays, not the weight.
    if (kept.size() > kMaxEvidence)
        kept.resize(kMaxEvidence);
    return kept;
}

}  // namespace zorvin::assessment
