#include "commands/review_commands.hpp"

#include <algorithm>

#include "args.hpp"
#include "commands/reply.hpp"
#include "commands/runtime_assets.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::desktop::commands {

std::expected<std::vector<review::ReviewFinding>, std::string> load_review_findings(
    const store::GraphStore& store) {
    const policy::BundleConfig bundle = ZORVIN_TRY(load_runtime_bundle());
    auto findings = review::build_review_findings(store, bundle.bundle.id);
    if (!findings)
        return std::unexpected("failed to build findings: " + findings.error().message());
    return std::move(*findings);
}

std::expected<FindingsResponse, std::string> findings_response_for(
    const std::filesystem::path& db_path) {
    const store::GraphStore store = ZORVIN_TRY(open_existing_store(db_path));
    FindingsResponse response;
    response.findings = ZORVIN_TRY(load_review_findings(store));
    auto decisions = store.list_user_decisions();
    if (!decisions)
        return std::unexpected("failed to read decisions: " + decisions.error().message());
    response.decisions = std::move(*decisions);
    auto stats = store.stats();
    if (!stats)
        return std::unexpected("failed to read store stats: " + stats.error().message());
    response.stats = *stats;
    return response;
}

std::expected<review::Decision, std::string> parse_decision(std::string_view text) {
    const std::string word = text::ascii_lower(text::trim_white_space(text));
    if (word == "keep" || word == "k")
        return review::Decision::Keep;
    if (word == "delete" || word == "d")
        return review::Decision::Delete;
    if (word == "skip" || word == "s")
        return review::Decision::Skip;
    return std::unexpected("unknown decision: " + word + ". Use keep, delete, or skip");
}

std::expected<DecisionResponse, std::string> record_review_decision(
    const DecisionRequest& request) {
    store::GraphStore store = ZORVIN_TRY(open_existing_store(request.db_path, StoreUse::Write));
    const std::vector<review::ReviewFinding> findings = ZORVIN_TRY(load_review_findings(store));
    const auto finding = std::ranges::find(
        findings, request.review_id, [](const auto& f) -> const auto& { return f.item.id; });
    if (finding == findings.end())
        return std::unexpected("review finding not found: " + request.review_id);
    const review::Decision decision = ZORVIN_TRY(parse_decision(request.decision));
    auto stored = review::record_decision(store, *finding, decision, request.notes);
    if (!stored)
        return std::unexpected("failed to persist decision: " + stored.error().message());
    const std::vector<review::ReviewFinding> still_open = ZORVIN_TRY(load_review_findings(store));
    return DecisionResponse{std::move(*stored), still_open.size()};
}

std::vector<Command> review_commands(std::shared_ptr<FindingPaths> shown) {
    return {
        {"get_findings", Runs::task,
         [shown](const json::Value& args) -> Reply {
             const auto db_path =
                 ZORVIN_TRY(required_arg<std::filesystem::path>(args, "get_findings", "dbPath"));
             auto response = findings_response_for(db_path);
             if (response)
                 shown->add(response->findings);
             return plan_family_reply(std::move(response));
         }},
        {"record_decision", Runs::task,
         [](const json::Value& args) -> Reply {
             const auto request =
                 ZORVIN_TRY(required_arg<DecisionRequest>(args, "record_decision", "request"));
             return plan_family_reply(record_review_decision(request));
         }},
    };
}

}  // namespace zorvin::desktop::commands
