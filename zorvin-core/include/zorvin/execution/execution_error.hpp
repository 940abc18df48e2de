// The error of plan execution (the approval check, the pre-flight checks, the
// execution and its file operations), the simulation result and the failed
// items it can carry.
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::receipts {
class ReceiptError;
}

namespace zorvin::executor {

class JournalError;

// Why an action failed without ending execution.
enum class FailedItemKind {
    PermissionDenied,
    SourceMissing,
    TargetCollision,
    CrossFilesystemFallbackFailed,
    Other
};

// One action that failed without ending execution: its action_id, its
// source path as text, why, and the kind.
struct FailedItem {
    std::string action_id;
    std::string source;
    std::string error;
    FailedItemKind error_kind = FailedItemKind::Other;

    friend bool operator==(const FailedItem&, const FailedItem&) = default;
};

// One problem the dry run found. Variants in their declared order.
namespace issue {
struct SourceMissing {
    std::string action_id;
    std::filesystem::path path;
};
struct MissingTarget {
    std::string action_id;
};
struct PathCollision {
    std::string action_id;
    std::filesystem::path path;
};
struct CaseConflict {
    std::string action_id;
    std::string path_a;
    std::string path_b;
};
struct MissingParent {
    std::string action_id;
    std::filesystem::path path;
};
struct ParentNotWritable {
    std::string action_id;
    std::filesystem::path path;
};
struct UnsupportedOperation {
    std::string action_id;
    plan::ActionType operation = plan::ActionType::Move;
    std::string filesystem;
};
struct InsufficientSpace {
    std::uint64_t needed_bytes = 0;
    std::uint64_t available_bytes = 0;
};
struct SacredPathViolation {
    std::string action_id;
    std::filesystem::path path;
};
}  // namespace issue

using SimulationIssue =
    std::variant<issue::SourceMissing, issue::MissingTarget, issue::PathCollision,
                 issue::CaseConflict, issue::MissingParent, issue::ParentNotWritable,
                 issue::UnsupportedOperation, issue::InsufficientSpace, issue::SacredPathViolation>;

struct SimulationResult {
    std::string plan_id;
    std::vector<SimulationIssue> issues;
    bool would_succeed = true;
};

// "SimulationResult { plan_id: \"p\", issues: [MissingTarget { action_id:
// \"a\" }], would_succeed: false }": texts quoted with backslash escapes,
// bytes of a path that are not UTF-8 as \xNN.
std::string debug_form(const SimulationResult& result);
std::string debug_form(const SimulationIssue& issue);

class ExecutionError {
  public:
    enum class Kind {
        ChecksumMismatch,
        SacredPathViolation,
        PathCollision,
        SourceMissing,
        Io,
        Journal,
        ApprovalInvalid,
        SimulationFailed,
        CompletedWithFailures,
        DiskFull,
        Receipt,
        DestinationOutsideRoot,
        SourceOutsideRoot,
        Stopped,
    };

    static ExecutionError checksum_mismatch(std::string expected, std::string got);
    static ExecutionError sacred_path_violation(std::string path);
    static ExecutionError path_collision(std::string path);
    static ExecutionError source_missing(std::string path);
    static ExecutionError io(std::string text);
    static ExecutionError journal(std::string text);
    static ExecutionError journal(const JournalError& error);
    static ExecutionError approval_invalid(std::string text);
    static ExecutionError simulation_failed(SimulationResult result);
    // `items` names each failed action; the message only counts them.
    static ExecutionError completed_with_failures(std::uint64_t failed, std::uint64_t succeeded,
                                                  std::vector<FailedItem> items = {});
    static ExecutionError disk_full(std::uint64_t needed_bytes, std::uint64_t available_bytes);
    static ExecutionError receipt(std::string text);
    static ExecutionError receipt(const receipts::ReceiptError& error);
    static ExecutionError destination_outside_root(std::string destination, std::string root);
    // "plan refused: source {} is not under the plan's root {}": a plan may
    // only take files from the tree it was made for.
    static ExecutionError source_outside_root(std::string source, std::string root);
    // "execution stopped on request after {done} of {total} actions; the
    // rest were not started": a person's Stop (RunWatch::stop).
    static ExecutionError stopped(std::uint64_t done, std::uint64_t total);

    Kind kind() const { return kind_; }
    // The first text the variant carries (path, message, expected checksum,
    // destination); empty for the counting variants.
    const std::string& text() const { return text_; }
    const std::string& second_text() const { return second_; }
    std::uint64_t first_count() const { return first_count_; }
    std::uint64_t second_count() const { return second_count_; }
    const SimulationResult& simulation() const { return simulation_; }
    // The failed actions of CompletedWithFailures, in plan order.
    const std::vector<FailedItem>& failed_items() const { return failed_items_; }
    // The user's text, "checksum mismatch: expected …, got …" and so on.
    std::string message() const;

  private:
    explicit ExecutionError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    std::string second_;
    std::uint64_t first_count_ = 0;
    std::uint64_t second_count_ = 0;
    SimulationResult simulation_;
    std::vector<FailedItem> failed_items_;
};

}  // namespace zorvin::executor

template <>
struct zorvin::record::DescribeEnum<zorvin::executor::FailedItemKind> {
    using K = executor::FailedItemKind;
    static constexpr std::array<std::pair<K, std::string_view>, 5> names{{
        {K::PermissionDenied, "PermissionDenied"},
        {K::SourceMissing, "SourceMissing"},
        {K::TargetCollision, "TargetCollision"},
        {K::CrossFilesystemFallbackFailed, "CrossFilesystemFallbackFailed"},
        {K::Other, "Other"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::executor::FailedItem> {
    using F = executor::FailedItem;
    static constexpr std::string_view name = "FailedItem";
    static constexpr auto fields =
        std::make_tuple(field("action_id", &F::action_id), field("source", &F::source),
                        field("error", &F::error), field("error_kind", &F::error_kind));
};
