// The disk situation report: a machine-readable snapshot for automated coding
// agents and their operator of how much the agents' working locations (git
// worktrees, cloned repositories, Cargo build outputs, the Ollama model
// store) take, which offload destination could take the overflow (the
// destination ladder), and a fixed menu of six response plans.
//
// It moves, deletes and writes nothing and never fails: unreadable roots add
// no rows, unreadable files add 0 bytes, unreachable destinations show in the
// ladder. Single-threaded; blocks while it walks and while df/ssh run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zorvin/scan/dest_ladder.hpp"
#include "zorvin/scan/site.hpp"

namespace zorvin::sitrep {

// One entry directly inside an agent root. `class_name` is one of
// "git_worktree", "nested_repo", "orphan", "cargo_target", "ollama_models"
// (JSON key "class"). Despite its name, `allocated_bytes` sums logical file
// lengths, as the report's clone caveat says.
struct SitrepClassRow {
    std::string path = {};
    std::string class_name = {};
    std::uint64_t allocated_bytes = 0;

    friend bool operator==(const SitrepClassRow&, const SitrepClassRow&) = default;
};

struct SitrepPlan {
    std::string id = {};
    std::string purpose = {};
    double expected_gib = 0;
    double confidence = 0;
    bool reversible = false;
    bool operator_gate = false;
    std::string trigger = {};

    friend bool operator==(const SitrepPlan&, const SitrepPlan&) = default;
};

struct SitrepReport {
    std::string schema_version = {};
    std::string honesty = {};
    std::string clone_caveat = {};
    std::string state = {};
    std::string risk = {};
    std::vector<std::string> unproven = {};
    std::vector<SitrepClassRow> classes = {};
    std::uint64_t total_allocated_bytes = 0;
    dest_ladder::LadderReport ladder = {};
    std::vector<SitrepPlan> plans = {};  // always A, B, C, D, R, P
};

// Classifies and sizes the entries of `roots`, probes `destinations` for
// `needed_bytes` (at least 1), and fills in the plans and the configured
// sentences of `settings`. An entry's class is its worktree_class location,
// else its root's own (ollama_models for a model store, cargo_target for a
// root named ".cargo-target" or "cargo-target", else orphan). A file counts
// its length; a directory the lengths below it, over at most 50,000 listings
// (which also ends loops through symbolic links). Byte sums saturate.
SitrepReport build_sitrep(const std::vector<std::filesystem::path>& roots,
                          const std::vector<dest_ladder::DestCandidate>& destinations,
                          std::uint64_t needed_bytes, const site::SiteSettings& settings,
                          const dest_ladder::ChildEnvironment& child_env = {});

// The agent roots under the home directory ($HOME, "/tmp" when unset, empty or not
// UTF-8) that exist as directories: Workspace/worktrees, ai/.worktrees,
// .ollama/models and .cargo-target, in that order.
std::vector<std::filesystem::path> default_agent_roots();

}  // namespace zorvin::sitrep

// JSON form of the report.
template <>
struct zorvin::record::Describe<zorvin::sitrep::SitrepClassRow> {
    using R = zorvin::sitrep::SitrepClassRow;
    static constexpr std::string_view name = "SitrepClassRow";
    static constexpr auto fields =
        std::make_tuple(field("path", &R::path), field("class", &R::class_name),
                        field("allocated_bytes", &R::allocated_bytes));
};

template <>
struct zorvin::record::Describe<zorvin::sitrep::SitrepPlan> {
    using P = zorvin::sitrep::SitrepPlan;
    static constexpr std::string_view name = "SitrepPlan";
    static constexpr auto fields = std::make_tuple(
        field("id", &P::id), field("purpose", &P::purpose), field("expected_gib", &P::expected_gib),
        field("confidence", &P::confidence), field("reversible", &P::reversible),
        field("operator_gate", &P::operator_gate), field("trigger", &P::trigger));
};

template <>
struct zorvin::record::Describe<zorvin::sitrep::SitrepReport> {
    using R = zorvin::sitrep::SitrepReport;
    static constexpr std::string_view name = "SitrepReport";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &R::schema_version), field("honesty", &R::honesty),
        field("clone_caveat", &R::clone_caveat), field("state", &R::state), field("risk", &R::risk),
        field("unproven", &R::unproven), field("classes", &R::classes),
        field("total_allocated_bytes", &R::total_allocated_bytes), field("ladder", &R::ladder),
        field("plans", &R::plans));
};
