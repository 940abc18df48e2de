// The policy bundle: one TOML document of thresholds, limits and protection
// rules ("bundle.toml", id "vnx.zorvin.base.v1", built into the library as a
// resource), its loading with the two invariants the system relies on, and
// the protected-path test that keeps sacred files out of every plan.
//
// Records are plain values owned by whoever loaded them. Every function is
// stateless and may be called from any thread at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zorvin/base/record.hpp"

namespace zorvin::policy {

struct BundleMeta {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::string engine_compatibility;
    std::optional<std::string> parent;
};

struct ConfidenceConfig {
    double exact_duplicate_threshold = 0;
    double perceptual_duplicate_threshold = 0;
    double semantic_duplicate_threshold = 0;
    double folder_classification_threshold = 0;
    double action_proposal_threshold = 0;
    double review_queue_threshold = 0;
};

struct ModelConfig {
    std::uint32_t max_calls_percent = 0;
    std::uint32_t max_calls_absolute = 0;
    std::uint32_t timeout_seconds = 0;
    std::string fallback;
};

// The protection rules; see is_sacred_path.
struct SacredPathConfig {
    std::vector<std::string> patterns;
    std::vector<std::string> database_extensions;
    std::vector<std::string> app_bundle_extensions;
};

struct ActionConfig {
    bool allow_delete = false;
    bool require_human_approval = false;
    std::string default_risk_level;
};

struct ScanningConfig {
    std::uint64_t hash_sample_threshold_bytes = 0;
    std::uint64_t hash_sample_head_bytes = 0;
    std::uint64_t hash_sample_tail_bytes = 0;
    std::uint32_t max_embeddings_per_batch = 0;
    std::uint32_t max_embeddings_per_run = 0;
    std::uint32_t ollama_backpressure_limit = 0;
};

struct CandidateConfig {
    std::uint64_t size_candidate_min_bytes = 0;
    std::uint64_t size_candidate_max_group = 0;
    std::optional<std::uint64_t> max_groups_to_hash;
};

struct ColdStartConfig {
    bool enable_quick_inventory = false;
    std::uint32_t quick_inventory_depth = 0;
    std::uint64_t metadata_only_threshold_bytes = 0;
};

struct BudgetConfig {
    std::uint32_t max_model_calls = 0;
    std::uint32_t max_embedding_calls = 0;
    std::uint64_t max_scan_time_seconds = 0;
    bool enforce_hard_cap = false;
    std::string fallback_on_exhaustion;
};

// The whole bundle. An absent optional table is held as absent; its readers
// apply their own defaults (quick_inventory_depth below; the pipeline's
// options_from_bundle).
struct BundleConfig {
    BundleMeta bundle;
    ConfidenceConfig confidence;
    ModelConfig model;
    SacredPathConfig sacred_paths;
    ActionConfig actions;
    ScanningConfig scanning;
    std::optional<CandidateConfig> candidates;
    std::optional<ColdStartConfig> cold_start;
    std::optional<BudgetConfig> budget;
};

// Why a bundle did not load. The path is kept as display text; the error
// texts are captured when the error is made.
class PolicyError {
  public:
    enum class Kind { Io, Parse, Invariant };

    static PolicyError io(const std::filesystem::path& path, std::string error);
    static PolicyError parse(const std::filesystem::path& path, std::string error);
    static PolicyError invariant(std::string message);

    Kind kind() const { return kind_; }
    // "IO error reading {path}: {error}", "Parse error in {path}: {error}" or
    // "Invariant violation: {message}".
    std::string message() const;

  private:
    PolicyError(Kind kind, std::string path, std::string text)
        : kind_(kind), path_(std::move(path)), text_(std::move(text)) {}

    Kind kind_;
    std::string path_;  // empty for Invariant
    std::string text_;
};

// Reads the file at `path` as UTF-8 and parses it with parse_bundle. A file
// that is missing, unreadable, larger than 16 MiB (refused before it is read)
// or not UTF-8 is `Io`.
std::expected<BundleConfig, PolicyError> load_bundle(const std::filesystem::path& path);

// Decodes bundle text (TOML 1.0) into a BundleConfig; `path` only names the
// document in messages. Syntax and decoding failures (first missing key in
// declaration order, wrong type, integer out of range) are `Parse`. Then,
// in this order: an empty sacred_paths.patterns list and an
// exact_duplicate_threshold further than 2^-52 from 1.0 are `Invariant`.
// Touches no file.
std::expected<BundleConfig, PolicyError> parse_bundle(std::string_view text,
                                                      const std::filesystem::path& path);

// The depth of the quick scan mode: `quick_inventory_depth` of [cold_start],
// 2 when the table is absent (enable_quick_inventory is not consulted).
std::uint32_t quick_inventory_depth(const BundleConfig& bundle);

// True when `path` is protected. Pure: the path need not exist and is never
// touched. Path and file name are taken as text (invalid UTF-8 replaced) and
// fully Unicode lower-cased. Each pattern, lower-cased, is cut to its core by
// removing leading "**/" and "*" and trailing "/**" and "*"; an empty core
// matches nothing. A core starting with "." or holding "/" must occur in the
// path text; otherwise a core holding "*" must match within the file name,
// each "*" standing for any run of characters ("**/service-account*.json"
// protects "service-account-prod.json"). Any other core must occur in the
// name or the path. Failing every pattern, the file name's extension (after
// its last ".", none when that "." is the name's first byte), lower-cased,
// protects when it equals an entry of database_extensions or
// app_bundle_extensions as written (entries are not lower-cased).
bool is_sacred_path(const std::filesystem::path& path, const SacredPathConfig& config);

}  // namespace zorvin::policy

// TOML forms of the bundle records: tables by key, or arrays by position in
// which every field, optional ones included, must be given.
template <>
struct zorvin::record::Describe<zorvin::policy::BundleMeta> {
    using T = zorvin::policy::BundleMeta;
    static constexpr std::string_view name = "BundleMeta";
    static constexpr auto fields = std::make_tuple(
        record::field("id", &T::id), record::field("name", &T::name),
        record::field("version", &T::version), record::field("description", &T::description),
        record::field("engine_compatibility", &T::engine_compatibility),
        record::field("parent", &T::parent));
    static constexpr auto array_optionals = record::ArrayOptionals::MustBeGiven;
};

template <>
struct zorvin::record::Describe<zorvin::policy::ConfidenceConfig> {
    using T = zorvin::policy::ConfidenceConfig;
    static constexpr std::string_view name = "ConfidenceConfig";
    static constexpr auto fields = std::make_tuple(
        record::field("exact_duplicate_threshold", &T::exact_duplicate_threshold),
        record::field("perceptual_duplicate_threshold", &T::perceptual_duplicate_threshold),
        record::field("semantic_duplicate_threshold", &T::semantic_duplicate_threshold),
        record::field("folder_classification_threshold", &T::folder_classification_threshold),
        record::field("action_proposal_threshold", &T::action_proposal_threshold),
        record::field("review_queue_threshold", &T::review_queue_threshold));
};

template <>
struct zorvin::record::Describe<zorvin::policy::ModelConfig> {
    using T = zorvin::policy::ModelConfig;
    static constexpr std::string_view name = "ModelConfig";
    static constexpr auto fields =
        std::make_tuple(record::field("max_calls_percent", &T::max_calls_percent),
                        record::field("max_calls_absolute", &T::max_calls_absolute),
                        record::field("timeout_seconds", &T::timeout_seconds),
                        record::field("fallback", &T::fallback));
};

template <>
struct zorvin::record::Describe<zorvin::policy::SacredPathConfig> {
    using T = zorvin::policy::SacredPathConfig;
    static constexpr std::string_view name = "SacredPathConfig";
    static constexpr auto fields =
        std::make_tuple(record::field("patterns", &T::patterns),
                        record::field("database_extensions", &T::database_extensions),
                        record::field("app_bundle_extensions", &T::app_bundle_extensions));
};

template <>
struct zorvin::record::Describe<zorvin::policy::ActionConfig> {
    using T = zorvin::policy::ActionConfig;
    static constexpr std::string_view name = "ActionConfig";
    static constexpr auto fields =
        std::make_tuple(record::field("allow_delete", &T::allow_delete),
                        record::field("require_human_approval", &T::require_human_approval),
                        record::field("default_risk_level", &T::default_risk_level));
};

template <>
struct zorvin::record::Describe<zorvin::policy::ScanningConfig> {
    using T = zorvin::policy::ScanningConfig;
    static constexpr std::string_view name = "ScanningConfig";
    static constexpr auto fields = std::make_tuple(
        record::field("hash_sample_threshold_bytes", &T::hash_sample_threshold_bytes),
        record::field("hash_sample_head_bytes", &T::hash_sample_head_bytes),
        record::field("hash_sample_tail_bytes", &T::hash_sample_tail_bytes),
        record::field("max_embeddings_per_batch", &T::max_embeddings_per_batch),
        record::field("max_embeddings_per_run", &T::max_embeddings_per_run),
        record::field("ollama_backpressure_limit", &T::ollama_backpressure_limit));
};

template <>
struct zorvin::record::Describe<zorvin::policy::CandidateConfig> {
    using T = zorvin::policy::CandidateConfig;
    static constexpr std::string_view name = "CandidateConfig";
    static constexpr auto fields =
        std::make_tuple(record::field("size_candidate_min_bytes", &T::size_candidate_min_bytes),
                        record::field("size_candidate_max_group", &T::size_candidate_max_group),
                        record::field("max_groups_to_hash", &T::max_groups_to_hash));
    static constexpr auto array_optionals = record::ArrayOptionals::MustBeGiven;
};

template <>
struct zorvin::record::Describe<zorvin::policy::ColdStartConfig> {
    using T = zorvin::policy::ColdStartConfig;
    static constexpr std::string_view name = "ColdStartConfig";
    static constexpr auto fields = std::make_tuple(
        record::field("enable_quick_inventory", &T::enable_quick_inventory),
        record::field("quick_inventory_depth", &T::quick_inventory_depth),
        record::field("metadata_only_threshold_bytes", &T::metadata_only_threshold_bytes));
};

template <>
struct zorvin::record::Describe<zorvin::policy::BudgetConfig> {
    using T = zorvin::policy::BudgetConfig;
    static constexpr std::string_view name = "BudgetConfig";
    static constexpr auto fields =
        std::make_tuple(record::field("max_model_calls", &T::max_model_calls),
                        record::field("max_embedding_calls", &T::max_embedding_calls),
                        record::field("max_scan_time_seconds", &T::max_scan_time_seconds),
                        record::field("enforce_hard_cap", &T::enforce_hard_cap),
                        record::field("fallback_on_exhaustion", &T::fallback_on_exhaustion));
};

template <>
struct zorvin::record::Describe<zorvin::policy::BundleConfig> {
    using T = zorvin::policy::BundleConfig;
    static constexpr std::string_view name = "BundleConfig";
    static constexpr auto fields = std::make_tuple(
        record::field("bundle", &T::bundle), record::field("confidence", &T::confidence),
        record::field("model", &T::model), record::field("sacred_paths", &T::sacred_paths),
        record::field("actions", &T::actions), record::field("scanning", &T::scanning),
        record::field("candidates", &T::candidates), record::field("cold_start", &T::cold_start),
        record::field("budget", &T::budget));
    static constexpr auto array_optionals = record::ArrayOptionals::MustBeGiven;
};
