// The review commands: `get_findings` answers a scan database's open
// findings, every stored decision and the store's row counts;
// `record_decision` stores the user's Keep, Delete or Skip for one open
// finding and answers it with the number of findings still open.
//
// Findings are rebuilt from the database on every call (nothing is cached);
// each call opens the database, holds its lock while it works and drops it
// before answering. Stateless; the commands run in their own tasks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "finding_paths.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::desktop::commands {

struct DecisionRequest {
    std::filesystem::path db_path;
    std::string review_id;  // compared byte for byte
    std::string decision;   // keep/delete/skip or k/d/s, any case, blanks around ignored
    std::optional<std::string> notes = {};
};

struct FindingsResponse {
    std::vector<review::ReviewFinding> findings;
    std::vector<review::UserDecision> decisions;
    store::StoreStats stats;
};

struct DecisionResponse {
    review::UserDecision decision;
    std::uint64_t remaining_findings = 0;
};

// The open findings of the database `store` holds, with the runtime bundle's id.
std::expected<std::vector<review::ReviewFinding>, std::string> load_review_findings(
    const store::GraphStore& store);

// Failures: the store's own, "failed to build findings: …", "failed to read
// decisions: …", "failed to read store stats: …".
std::expected<FindingsResponse, std::string> findings_response_for(
    const std::filesystem::path& db_path);

// The finding is looked up among the open ones before the decision text is
// read ("review finding not found: {id}"), then parse_decision; storing fails
// with "failed to persist decision: …".
std::expected<DecisionResponse, std::string> record_review_decision(const DecisionRequest& request);

// The decision a text names: trimmed, ASCII-lower-cased, then keep/k,
// delete/d or skip/s. Else "unknown decision: {text}. Use keep, delete, or
// skip" with the trimmed, lower-cased text.
std::expected<review::Decision, std::string> parse_decision(std::string_view text);

// The two commands' entries of the dispatcher's table; `get_findings` adds the
// paths of every finding it answers with to `shown`.
std::vector<Command> review_commands(std::shared_ptr<FindingPaths> shown);

}  // namespace zorvin::desktop::commands

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::DecisionRequest> {
    using R = desktop::commands::DecisionRequest;
    static constexpr std::string_view name = "DecisionRequest";
    static constexpr auto fields =
        std::make_tuple(field("db_path", &R::db_path), field("review_id", &R::review_id),
                        field("decision", &R::decision), field("notes", &R::notes));
    static constexpr auto unknown_keys = UnknownKeys::Skip;
    static constexpr auto array_optionals = ArrayOptionals::MayBeLeftOff;
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::FindingsResponse> {
    using R = desktop::commands::FindingsResponse;
    static constexpr std::string_view name = "FindingsResponse";
    static constexpr auto fields =
        std::make_tuple(field("findings", &R::findings), field("decisions", &R::decisions),
                        field("stats", &R::stats));
};

template <>
struct zorvin::record::Describe<zorvin::desktop::commands::DecisionResponse> {
    using R = desktop::commands::DecisionResponse;
    static constexpr std::string_view name = "DecisionResponse";
    static constexpr auto fields = std::make_tuple(
        field("decision", &R::decision), field("remaining_findings", &R::remaining_findings));
};
