// The report rules that the schema cannot state, tested in a fixed order so
// the same report always names the same broken rule.
#include <cstdint>
#include <string>

#include "report/sections.hpp"
#include "zorvin/report/report_records.hpp"

namespace zorvin::report {
namespace {

constexpr std::size_t kMaxFindings = 10;
// This limit and the next are in bytes, so text outside ASCII reaches them with fewer characters.
constexpr std::size_t kMaxHeadlineBytes = 120;
constexpr std::size_t kMaxDetailBytes = 300;

std::unexpected<ReportError> broken(std::string text) {
    return std::unexpected(ReportError::contract(std::move(text)));
}

}  // namespace

// Stops at the first broken rule and names only that one; an empty result means every rule held.
std::expected<void, ReportError> ZorvinReportV1::validate_contract() const {
    if (findings.size() > kMaxFindings)
        return broken("findings exceeds 10 ranked items");
    if (duplicates.top_clusters.size() > detail::kMaxTopClusters)
        return broken("top_clusters exceeds 10 items");
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const ReportFinding& f = findings[i];
        const std::string rank = std::to_string(f.rank);
        // Ranks must run 1, 2, 3 in list order, so a gap, a repeat or a rank of 0 is refused.
        // detail::findings numbers its list this way.
        if (f.rank != i + 1)
            return broken("finding rank " + rank + " is out of sequence");
        if (f.headline.size() > kMaxHeadlineBytes)
            return broken("headline too long at rank " + rank);
        if (f.detail.size() > kMaxDetailBytes)
            return broken("detail too long at rank " + rank);
    }
    const ReportDecisionSources& d = decision_sources;
    // In 64 bits: four 32-bit percentages cannot wrap there.
    const std::uint64_t pct_sum = std::uint64_t{d.deterministic_rule_pct} +
                                  d.deterministic_graph_pct + d.model_pct + d.unresolved_pct;
    // With every count at 0 there is nothing to take percentages of, and the sum is not held to
    // 100.
    const bool counted = d.deterministic_rule_count != 0 || d.deterministic_graph_count != 0 ||
                         d.model_count != 0 || d.unresolved_count != 0;
    // The sum must be exact: 33, 33, 33 and 0 give 99 and are refused once anything was counted.
    if (pct_sum != 100 && counted)
        return broken("decision source percentages sum to " + std::to_string(pct_sum) +
                      ", expected 100");
    return {};
}

}  // namespace zorvin::report
