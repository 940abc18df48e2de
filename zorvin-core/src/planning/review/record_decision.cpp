// Storing the user's answer to one finding.
#include "zorvin/planning/review.hpp"

namespace zorvin::review {

UserDecision decision_for(const ReviewFinding& finding, Decision decision,
                          std::optional<std::string> notes) {
    UserDecision stored;
    stored.id = "decision:" + finding.item.id;
    stored.review_id = finding.item.id;
    stored.subject_id = finding.item.node_or_cluster_id;
    stored.subject_kind = finding.kind;
    stored.decision = decision;
    // The decision keeps its own copy: it still drives the quarantine plan if
    // the finding changes later.
    stored.paths_affected = finding.actionable_paths;
    stored.canonical_path = finding.canonical_path;
    stored.decided_at = timefmt::now();
    stored.notes = std::move(notes);
    return stored;
}

std::expected<UserDecision, ReviewError> record_decision(store::GraphStore& store,
                                                         const ReviewFinding& finding,
                                                         Decision decision,
                                                         std::optional<std::string> notes) {
    UserDecision stored = decision_for(finding, decision, std::move(notes));
    ZORVIN_TRY_MAP(store.put_user_decision(stored), ReviewError::store);
    return stored;
}

}  // namespace zorvin::review
