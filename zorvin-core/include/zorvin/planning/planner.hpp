// Planners: action plans (zorvin/planning/plan.hpp) made from a finished scan and the
// user's review answers (zorvin/planning/review.hpp).
//
// The quarantine planner turns the stored Delete answers into Quarantine
// actions: every file an answer names moves into the quarantine folder under
// the path it has from the file-system root ("/photos/a.jpg" goes to
// <quarantine root>/photos/a.jpg), with a Move back as its inverse. Nothing is
// ever deleted.
//
// Planners only read the scan database and write nothing anywhere; the plan
// they return is sealed (plan::ActionPlan::seal_checksum). They run on the
// caller's thread with a GraphStore the caller holds.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "zorvin/graph/store.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::planner {

// The kind of plan the quarantine planner makes, and the policy bundle id its
// review findings carry.
inline constexpr std::string_view kQuarantineBundleId = "vnx.zorvin.base.v1";
inline constexpr std::string_view kUserReviewRunId = "user-review";

// Where `source` goes inside `quarantine_root`: the root joined with the path
// less its leading "/" (a relative path is joined as it is).
std::filesystem::path quarantine_target(const std::filesystem::path& quarantine_root,
                                        const std::filesystem::path& source);

// The sealed quarantine plan of the stored Delete decisions: one action per
// affected file, in the order the store lists the decisions and then in the
// order of each decision's own copy of its paths; a file named twice (by two
// answers, or twice by one) gets one action. Each action:
// "quarantine:{review id}:{position}", Low risk, confidence 1, rationale
// "User decided to quarantine (review {id})", source_allocated_bytes the
// node's logical size when the path is a scanned file (their sum is
// total_space_recoverable).
// Only what is still to do is planned: a named file that is no longer there
// (quarantined by an earlier run of these answers, or gone since the scan;
// looked up without following links) is left out, counted in
// summary.abstentions and named in an Info diagnostic ("zorvin_core::planner",
// field "source"), as is an answer naming a file under a quarantine folder.
// So a second round of answers on one scan plans only its own files, and a
// plan rebuilt after every answer was carried out has no actions.
// The plan leaves at least one copy of every content outside the quarantine:
// an action that would move the last copy of an exact duplicate group still
// on disk (answers to several findings can add up to that) is dropped, and
// counted in summary.abstentions. review_items lists the answered review ids, then the
// open findings', each once; sacred_nodes_protected counts the scanned files
// marked protected; volume_root is the folder of the first file node the
// store lists (the quarantine root when there is none). Fails with Store (a
// listing, or building the findings, failed), SacredPath (an answer names a
// scanned file marked protected: the whole plan is refused; findings never
// offer one, so this guards answers stored some other way) or Validation (a
// path that is not UTF-8).
std::expected<plan::ActionPlan, plan::PlanError> generate_plan(
    const store::GraphStore& store, const std::filesystem::path& quarantine_root);

}  // namespace zorvin::planner
