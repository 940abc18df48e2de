// The volume report of a finished scan as records: `ZorvinReportV1` and its
// eleven sections. The JSON form of every record (writer, text reader, tree
// reader and their error texts) comes from the descriptions below; the whole
// family rejects unknown keys and, in the positional form, wants every
// optional field given (if only as null).
//
// Fields that a reader may leave out: `dirs_not_entered` of the scan and the
// five defaulted members of a top cluster take their defaults; `value_bytes`
// of a finding, `note` of a top cluster and the two optional texts of a
// sacred path are left out of the JSON when absent. Every other optional
// field is written as null.
//
// Plain values; thread-safe to copy and read.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/audio_metadata.hpp"
#include "zorvin/report/report_error.hpp"

namespace zorvin::report {

// An instant as the report holds it. Written like every other instant; read
// leniently, as stored reports may spell the zone "UTC" in any case.
struct ReportInstant : timefmt::UtcInstant {
    // Has to be spelled out, because declaring the converting constructor below stops the language
    // from supplying a default one, and the records that hold a ReportInstant without an
    // initialiser need it.
    ReportInstant() = default;
    // Not marked explicit on purpose of use: a plain UtcInstant can be assigned straight to a
    // field such as started_at. The public base lets the other direction work too, which the
    // codec's write relies on.
    ReportInstant(timefmt::UtcInstant instant) : timefmt::UtcInstant(instant) {}
};

struct ReportMeta {
    std::string schema;
    std::string report_contract_version;
    std::string renderer_template_version;
    // ReportInstant declares no comparison of its own, so the defaulted equality of this record
    // rests on the one its base offers.
    ReportInstant generated_at;
    friend bool operator==(const ReportMeta&, const ReportMeta&) = default;
};

// The two instants and duration_ms are three stored values, and nothing in this type derives one
// from another. Code that changes one has to keep the others in step: a start at 12:00:00.000 with
// a duration of 1500 goes with a completion at 12:00:01.500.
struct ReportScan {
    std::string target_root;
    std::string scan_mode;      // only the schema limits the names
    std::string stage_profile;  // likewise
    bool is_partial = false;
    ReportInstant started_at;
    ReportInstant completed_at;
    std::uint64_t duration_ms = 0;
    std::uint64_t file_count = 0;
    std::uint64_t dir_count = 0;
    std::uint64_t total_size_bytes = 0;
    std::uint64_t total_allocated_bytes = 0;
    std::uint64_t sparse_bytes = 0;
    std::uint64_t sparse_file_count = 0;
    std::uint64_t error_count = 0;
    // Because a missing key reads as 0, a zero here can mean that the text did not carry the
    // number as well as that it carried a zero.
    std::uint64_t dirs_not_entered = 0;  // defaulted
    friend bool operator==(const ReportScan&, const ReportScan&) = default;
};

// Flags and counts are independent fields. Setting sampled_hash_group_count does not raise
// contains_sampled_hash_groups, for example, so whoever fills the record sets both.
struct ReportTruthFlags {
    bool used_model = false;
    std::uint64_t files_modified = 0;
    bool contains_sampled_hash_groups = false;
    std::uint64_t sampled_hash_group_count = 0;
    bool contains_review_only_findings = false;
    std::uint64_t perceptual_review_groups = 0;
    std::uint64_t delete_plans_generated = 0;
    friend bool operator==(const ReportTruthFlags&, const ReportTruthFlags&) = default;
};

// The JSON spelling of each value sits in the matching DescribeEnum table further down. A new
// value needs a pair there and a larger array size as well.
enum class ReportFindingKind {
    ExactDuplicate,
    HashMatchedCandidate,
    PerceptualDuplicate,
    MigrationArtifact,
    BackupArtifact,
    TemporalCluster,
    Sacred,
    Project,
};

// Shared by findings and top clusters, so a change to a value or to its spelling affects both
// places in the JSON.
enum class ReportConfidenceBand {
    Confirmed,
    HighConfidence,
    ReviewRequired,
    NeedsConfirmation,
    Protected
};

// Protected exists here and in ReportConfidenceBand with the same spelling, but they are two
// unrelated scoped types and a finding carries one of each.
enum class ReportFindingTag { Recoverable, Review, Protected, Classified };

struct ReportFinding {
    // The starting value 0 is a placeholder that the contract does not accept: ranks count from 1
    // in list order, so the third finding must carry 3. Dropping or reordering findings means
    // numbering them again.
    std::uint64_t rank = 0;
    ReportFindingKind kind = ReportFindingKind::ExactDuplicate;
    ReportConfidenceBand confidence_band = ReportConfidenceBand::Confirmed;
    // This length and that of detail are limited in bytes, not characters. A letter such as "é"
    // takes two bytes in UTF-8, so 60 of them fill the 120 bytes of a headline and a 61st, making
    // 122, is too much.
    std::string headline;
    std::string detail;
    ReportFindingTag tag = ReportFindingTag::Recoverable;
    // Absent and zero are different answers: with no value the key is missing from the object,
    // while a stored 0 is written as 0.
    std::optional<std::uint64_t> value_bytes;  // left out when absent
    friend bool operator==(const ReportFinding&, const ReportFinding&) = default;
};

// Percentages are whole numbers, and the contract wants the four to sum to 100 once anything is
// counted. Rounding each alone is not enough: counts of 1, 1, 1 and 0 each round down to 33, 33,
// 33 and 0, which is 99, so the missing point has to go to one of them. The all-zero default is
// the exempt case.
struct ReportDecisionSources {
    std::uint64_t deterministic_rule_count = 0;
    std::uint32_t deterministic_rule_pct = 0;
    std::uint64_t deterministic_graph_count = 0;
    std::uint32_t deterministic_graph_pct = 0;
    std::uint64_t model_count = 0;
    std::uint32_t model_pct = 0;
    std::uint64_t unresolved_count = 0;
    std::uint32_t unresolved_pct = 0;
    friend bool operator==(const ReportDecisionSources&, const ReportDecisionSources&) = default;
};

// Holds counters for four of the ReportSacredReason values; UserOverride has none. Do not assume
// that the four add up to the total kept beside them.
struct ReportSacredReasonBreakdown {
    std::uint64_t direct_pattern_match = 0;
    std::uint64_t inherited_from_ancestor = 0;
    std::uint64_t classification_implied = 0;
    std::uint64_t mixed_cluster_escalation = 0;
    friend bool operator==(const ReportSacredReasonBreakdown&,
                           const ReportSacredReasonBreakdown&) = default;
};

struct ReportSacredSummary {
    // Stored, not computed from by_reason, so both have to be updated together.
    std::uint64_t total = 0;
    ReportSacredReasonBreakdown by_reason;
    friend bool operator==(const ReportSacredSummary&, const ReportSacredSummary&) = default;
};

// The spellings of the first four values are also the key names in ReportSacredReasonBreakdown,
// but the two are separate lists and renaming one does not rename the other.
enum class ReportSacredReason {
    DirectPatternMatch,
    InheritedFromAncestor,
    ClassificationImplied,
    MixedClusterEscalation,
    UserOverride,
};

// The type does not tie the two optional texts to particular reasons; any combination can be held,
// so a reader should test each for presence and not infer it from the reason.
struct ReportSacredPath {
    std::string path;
    ReportSacredReason reason = ReportSacredReason::DirectPatternMatch;
    std::optional<std::string> source_pattern;  // left out when absent
    std::optional<std::string> inherited_from;  // left out when absent
    friend bool operator==(const ReportSacredPath&, const ReportSacredPath&) = default;
};

enum class ReportProjectType { Rust, Node, Python, GitGeneric, Unknown };

struct ReportProject {
    std::string name;
    // Starts as Unknown, the last value, where the other enum fields of these records start at the
    // first value of their type. A project whose type is never set therefore does not pass for a
    // Rust one.
    ReportProjectType type = ReportProjectType::Unknown;
    std::string path;
    std::vector<std::string> signals;
    // Any double fits here; the limits are the schema's, not the type's. A NaN would also make the
    // record unequal to its own copy, since equality compares the number directly.
    double confidence = 0.0;
    std::uint64_t file_count = 0;
    std::uint64_t size_bytes = 0;
    friend bool operator==(const ReportProject&, const ReportProject&) = default;
};

struct ReportExactDuplicates {
    std::uint64_t groups = 0;
    std::uint64_t files = 0;
    std::uint64_t recoverable_bytes = 0;
    friend bool operator==(const ReportExactDuplicates&, const ReportExactDuplicates&) = default;
};

// Used twice inside ReportDuplicates, for hash-matched and for perceptual groups. A field added
// for one of them appears in the JSON of both.
struct ReportCandidateDuplicates {
    std::uint64_t groups = 0;
    std::uint64_t files = 0;
    std::uint64_t potential_bytes = 0;
    std::string note;
    friend bool operator==(const ReportCandidateDuplicates&,
                           const ReportCandidateDuplicates&) = default;
};

// A separate type from ReportCandidateDuplicates, although four fields have the same names: the
// extra basis comes first, which moves each of the others one place along in the positional form.
struct ReportCandidates {
    std::string basis;
    std::uint64_t groups = 0;
    std::uint64_t files = 0;
    std::uint64_t potential_bytes = 0;
    std::string note;
    friend bool operator==(const ReportCandidates&, const ReportCandidates&) = default;
};

enum class ReportTopClusterType { ExactConfirmed, HashMatchedCandidate, Perceptual, Temporal };

struct ReportTopCluster {
    ReportTopClusterType type = ReportTopClusterType::ExactConfirmed;
    std::string canonical_path;
    std::vector<std::string> duplicate_paths;
    // A reader cannot tell an omitted key from an empty string, so code using this field should
    // treat empty as "not given". The same holds for the empty duplicate_file_paths list below.
    std::string canonical_file_path;                // defaulted
    std::vector<std::string> duplicate_file_paths;  // defaulted
    std::uint64_t file_count = 0;
    std::uint64_t size_bytes = 0;
    // Reads as 0 when the key is missing, so a zero in a stored report is not proof that nothing
    // could be recovered.
    std::uint64_t recoverable_bytes = 0;        // defaulted
    bool contains_sacred = false;               // defaulted
    std::vector<std::string> review_checklist;  // defaulted
    ReportConfidenceBand confidence_band = ReportConfidenceBand::Confirmed;
    std::optional<std::string> note;  // left out when absent
    friend bool operator==(const ReportTopCluster&, const ReportTopCluster&) = default;
};

struct ReportDuplicates {
    // A different record from its two neighbours: it has recoverable_bytes where they have
    // potential_bytes, and no note.
    ReportExactDuplicates exact_confirmed;
    ReportCandidateDuplicates hash_matched_candidates;
    ReportCandidateDuplicates perceptual;
    std::vector<ReportTopCluster> top_clusters;
    friend bool operator==(const ReportDuplicates&, const ReportDuplicates&) = default;
};

struct ReportAudioSourceBreakdown {
    std::uint64_t rekordbox = 0;
    std::uint64_t id3 = 0;
    std::uint64_t filename = 0;
    std::uint64_t none = 0;
    friend bool operator==(const ReportAudioSourceBreakdown&,
                           const ReportAudioSourceBreakdown&) = default;
};

// Either tempo bound may be absent, so test it before use. An absent one is still written, as
// null, so the object has the same keys for every cluster.
struct ReportAudioCluster {
    std::string cluster_type;  // only the schema limits the names
    std::string label;
    std::uint64_t track_count = 0;
    std::optional<float> bpm_min;
    std::optional<float> bpm_max;
    std::uint64_t total_hot_cues = 0;
    bool contains_sacred = false;
    friend bool operator==(const ReportAudioCluster&, const ReportAudioCluster&) = default;
};

// Two kinds of bounds live side by side: bucket_lo and bucket_hi are whole numbers, of the same
// type as those parse_bpm_bucket_bounds returns, while bpm_min and bpm_max are fractional tempos.
// Here the tempos are not optional, unlike in ReportAudioCluster, so null is no way to say
// "unknown".
struct ReportAudioBpmCluster {
    std::uint32_t bucket_lo = 0;
    std::uint32_t bucket_hi = 0;
    std::uint64_t track_count = 0;
    float bpm_min = 0.0F;
    float bpm_max = 0.0F;
    std::uint64_t total_hot_cues = 0;
    bool contains_sacred = false;
    friend bool operator==(const ReportAudioBpmCluster&, const ReportAudioBpmCluster&) = default;
};

// The five optional fields are written as null when absent, which keeps "not known" apart from a
// real answer: hot_cue_count null is not 0, and beat_grid_present has the three states true, false
// and null.
struct ReportAudioTrack {
    std::string path;
    std::string source;  // only the schema limits the names
    std::optional<float> bpm;
    std::optional<std::string> initial_key;
    std::optional<bool> beat_grid_present;
    std::optional<std::uint32_t> hot_cue_count;
    std::optional<std::uint64_t> duration_ms;
    // The element type belongs to the audio metadata header, so changing its JSON form there
    // changes the report's too.
    std::vector<audio_metadata::AudioTruthConflict> truth_conflict;
    friend bool operator==(const ReportAudioTrack&, const ReportAudioTrack&) = default;
};

struct ReportAudioMetadata {
    ReportAudioSourceBreakdown source_breakdown;
    std::vector<ReportAudioCluster> clusters;
    std::vector<ReportAudioBpmCluster> bpm_clusters;
    std::vector<ReportAudioTrack> tracks;
    std::vector<std::string> unresolved;  // at most 100, by the schema
    // Kept apart from the list because the list is capped: with 250 unresolved entries the list
    // may hold at most 100, while the count can still say 250. Do not replace it by the size of
    // the list.
    std::uint64_t unresolved_count = 0;
    friend bool operator==(const ReportAudioMetadata&, const ReportAudioMetadata&) = default;
};

// The root record, owning all its sections by value, so copying a report copies each list in it.
// The order of the members matches the order of the keys in its description at the end.
struct ZorvinReportV1 {
    ReportMeta meta;  // key `_meta`
    ReportScan scan;
    std::vector<ReportFinding> findings;
    ReportDuplicates duplicates;
    ReportCandidates candidate_duplicates;
    std::vector<ReportProject> projects;
    std::vector<ReportSacredPath> sacred_paths;
    ReportSacredSummary sacred_summary;
    ReportDecisionSources decision_sources;
    ReportTruthFlags truth_flags;
    ReportAudioMetadata audio_metadata;

    // The rules the schema cannot state: at most 10 findings and 10 top
    // clusters, ranks 1, 2, 3..., headline and detail within 120 and 300
    // bytes of UTF-8, and decision-source percentages summing to 100 unless
    // nothing was counted. The first broken rule is the error.
    std::expected<void, ReportError> validate_contract() const;

    // Compares section by section, lists in order included. Tempos and confidences are compared as
    // exact floating-point values, with no tolerance.
    friend bool operator==(const ZorvinReportV1&, const ZorvinReportV1&) = default;
};

}  // namespace zorvin::report

// Gives instants in a report a reader of their own while leaving their written form that of
// UtcInstant. The specialisation has to be visible before anything makes the compiler instantiate
// the codec for ReportInstant, so keep it in this header beside the type.
template <>
struct zorvin::record::Codec<zorvin::report::ReportInstant> {
    // Borrowed from the plain instant's codec, so a wrong kind of value is described in the same
    // words for both types.
    static constexpr std::string_view wanted = Codec<timefmt::UtcInstant>::wanted;
    // Passes the value on as its base class; no formatting happens here. A lenient spelling that
    // was read is thus not preserved: reading a zone spelled "utc" and writing it again gives the
    // standard form.
    static std::expected<void, Error> write(json::Writer& w, const report::ReportInstant& v) {
        return Codec<timefmt::UtcInstant>::write(w, v);
    }
    // A template over the cursor, so the same lenient rule applies whichever kind of reader is
    // walking the input.
    template <Cursor C>
    static std::expected<report::ReportInstant, Error> read(C& c) {
        // Working storage for read_text. The view it returns may point into this string, so the
        // string has to be declared first and stay untouched until the instant is parsed.
        std::string scratch;
        const std::string_view text = ZORVIN_TRY(detail::read_text(c, scratch, wanted));
        auto instant = timefmt::parse_rfc3339_lenient(text);
        // The time parser reports its own kind of error. It is wrapped as a date-time Error and
        // passed through the cursor's fail, so callers meet the same error type as for any other
        // field.
        if (!instant)
            return std::unexpected(c.fail(Error::date_time(instant.error())));
        return report::ReportInstant(*instant);
    }
};

// ---------------------------------------------------------------------------
// JSON forms. Every record of the family shares these two settings.

namespace zorvin::report::detail {
// Each record description below inherits these settings, so a new record of the report should do
// the same; otherwise it would not get this family's handling of unknown keys. The enum tables do
// not inherit from it, as they only list names.
struct ReportFamily {
    static constexpr auto unknown_keys = record::UnknownKeys::Reject;
    static constexpr auto array_optionals = record::ArrayOptionals::MustBeGiven;
    static constexpr auto short_array_length = record::ShortArrayLength::FirstMissingPosition;
};
}  // namespace zorvin::report::detail

template <>
struct zorvin::record::DescribeEnum<zorvin::report::ReportFindingKind> {
    using K = report::ReportFindingKind;
    // The stated size must equal the number of pairs. Too many pairs do not compile, but a size
    // that is too large does: the spare places are filled with the zero value, here
    // ExactDuplicate, and an empty name. The same holds for the other enum tables.
    static constexpr std::array<std::pair<K, std::string_view>, 8> names{{
        {K::ExactDuplicate, "exact_duplicate"},
        {K::HashMatchedCandidate, "hash_matched_candidate"},
        {K::PerceptualDuplicate, "perceptual_duplicate"},
        {K::MigrationArtifact, "migration_artifact"},
        {K::BackupArtifact, "backup_artifact"},
        {K::TemporalCluster, "temporal_cluster"},
        {K::Sacred, "sacred"},
        {K::Project, "project"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::report::ReportConfidenceBand> {
    using B = report::ReportConfidenceBand;
    // These spellings are part of stored reports. Changing one makes texts written earlier
    // unreadable for this record, so it is more than a display change.
    static constexpr std::array<std::pair<B, std::string_view>, 5> names{{
        {B::Confirmed, "confirmed"},
        {B::HighConfidence, "high_confidence"},
        {B::ReviewRequired, "review_required"},
        {B::NeedsConfirmation, "needs_confirmation"},
        {B::Protected, "protected"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::report::ReportFindingTag> {
    using T = report::ReportFindingTag;
    static constexpr std::array<std::pair<T, std::string_view>, 4> names{{
        {T::Recoverable, "recoverable"},
        {T::Review, "review"},
        {T::Protected, "protected"},
        {T::Classified, "classified"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::report::ReportSacredReason> {
    using R = report::ReportSacredReason;
    // user_override is accepted as a reason for a path although ReportSacredReasonBreakdown has no
    // key of that name.
    static constexpr std::array<std::pair<R, std::string_view>, 5> names{{
        {R::DirectPatternMatch, "direct_pattern_match"},
        {R::InheritedFromAncestor, "inherited_from_ancestor"},
        {R::ClassificationImplied, "classification_implied"},
        {R::MixedClusterEscalation, "mixed_cluster_escalation"},
        {R::UserOverride, "user_override"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::report::ReportProjectType> {
    using P = report::ReportProjectType;
    static constexpr std::array<std::pair<P, std::string_view>, 5> names{{
        {P::Rust, "rust"},
        {P::Node, "node"},
        {P::Python, "python"},
        {P::GitGeneric, "git_generic"},
        {P::Unknown, "unknown"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::report::ReportTopClusterType> {
    using T = report::ReportTopClusterType;
    // Compare with the finding kinds before reusing a string: only hash_matched_candidate is
    // spelled alike. The others differ, as in exact_confirmed against exact_duplicate, perceptual
    // against perceptual_duplicate, and temporal against temporal_cluster.
    static constexpr std::array<std::pair<T, std::string_view>, 4> names{{
        {T::ExactConfirmed, "exact_confirmed"},
        {T::HashMatchedCandidate, "hash_matched_candidate"},
        {T::Perceptual, "perceptual"},
        {T::Temporal, "temporal"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportMeta> : zorvin::report::detail::ReportFamily {
    using M = report::ReportMeta;
    static constexpr std::string_view name = "ReportMeta";
    // The order here matters as well as the names, since the positional form identifies a field by
    // its place: counted from 0, generated_at is entry 3. Inserting a field in the middle would
    // shift those after it, in this and the following descriptions.
    static constexpr auto fields = std::make_tuple(
        field("schema", &M::schema), field("report_contract_version", &M::report_contract_version),
        field("renderer_template_version", &M::renderer_template_version),
        field("generated_at", &M::generated_at));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportScan> : zorvin::report::detail::ReportFamily {
    using S = report::ReportScan;
    static constexpr std::string_view name = "ReportScan";
    // The one defaulted field stands last, at place 14 counted from 0, so it does not move the
    // fields before it.
    static constexpr auto fields = std::make_tuple(
        field("target_root", &S::target_root), field("scan_mode", &S::scan_mode),
        field("stage_profile", &S::stage_profile), field("is_partial", &S::is_partial),
        field("started_at", &S::started_at), field("completed_at", &S::completed_at),
        field("duration_ms", &S::duration_ms), field("file_count", &S::file_count),
        field("dir_count", &S::dir_count), field("total_size_bytes", &S::total_size_bytes),
        field("total_allocated_bytes", &S::total_allocated_bytes),
        field("sparse_bytes", &S::sparse_bytes), field("sparse_file_count", &S::sparse_file_count),
        field("error_count", &S::error_count), defaulted("dirs_not_entered", &S::dirs_not_entered));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportTruthFlags>
    : zorvin::report::detail::ReportFamily {
    using T = report::ReportTruthFlags;
    static constexpr std::string_view name = "ReportTruthFlags";
    static constexpr auto fields = std::make_tuple(
        field("used_model", &T::used_model), field("files_modified", &T::files_modified),
        field("contains_sampled_hash_groups", &T::contains_sampled_hash_groups),
        field("sampled_hash_group_count", &T::sampled_hash_group_count),
        field("contains_review_only_findings", &T::contains_review_only_findings),
        field("perceptual_review_groups", &T::perceptual_review_groups),
        field("delete_plans_generated", &T::delete_plans_generated));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportFinding>
    : zorvin::report::detail::ReportFamily {
    using F = report::ReportFinding;
    static constexpr std::string_view name = "ReportFinding";
    // omit_if_absent affects the object form, where the key disappears. In the positional form the
    // place must still be filled, so a finding without a value has seven entries and ends in null.
    static constexpr auto fields =
        std::make_tuple(field("rank", &F::rank), field("kind", &F::kind),
                        field("confidence_band", &F::confidence_band),
                        field("headline", &F::headline), field("detail", &F::detail),
                        field("tag", &F::tag), omit_if_absent("value_bytes", &F::value_bytes));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportDecisionSources>
    : zorvin::report::detail::ReportFamily {
    using D = report::ReportDecisionSources;
    static constexpr std::string_view name = "ReportDecisionSources";
    // Counts and percentages alternate, so the positional form is four pairs. Swapping two entries
    // would still read without a type error for small numbers, only with the wrong meaning.
    static constexpr auto fields =
        std::make_tuple(field("deterministic_rule_count", &D::deterministic_rule_count),
                        field("deterministic_rule_pct", &D::deterministic_rule_pct),
                        field("deterministic_graph_count", &D::deterministic_graph_count),
                        field("deterministic_graph_pct", &D::deterministic_graph_pct),
                        field("model_count", &D::model_count), field("model_pct", &D::model_pct),
                        field("unresolved_count", &D::unresolved_count),
                        field("unresolved_pct", &D::unresolved_pct));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportSacredReasonBreakdown>
    : zorvin::report::detail::ReportFamily {
    using B = report::ReportSacredReasonBreakdown;
    static constexpr std::string_view name = "ReportSacredReasonBreakdown";
    static constexpr auto fields =
        std::make_tuple(field("direct_pattern_match", &B::direct_pattern_match),
                        field("inherited_from_ancestor", &B::inherited_from_ancestor),
                        field("classification_implied", &B::classification_implied),
                        field("mixed_cluster_escalation", &B::mixed_cluster_escalation));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportSacredSummary>
    : zorvin::report::detail::ReportFamily {
    using S = report::ReportSacredSummary;
    static constexpr std::string_view name = "ReportSacredSummary";
    static constexpr auto fields =
        std::make_tuple(field("total", &S::total), field("by_reason", &S::by_reason));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportSacredPath>
    : zorvin::report::detail::ReportFamily {
    using P = report::ReportSacredPath;
    static constexpr std::string_view name = "ReportSacredPath";
    // Both optional texts keep their own place in the positional form. A path with only
    // inherited_from is written there with null at place 2, so that the text stays at place 3.
    static constexpr auto fields =
        std::make_tuple(field("path", &P::path), field("reason", &P::reason),
                        omit_if_absent("source_pattern", &P::source_pattern),
                        omit_if_absent("inherited_from", &P::inherited_from));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportProject>
    : zorvin::report::detail::ReportFamily {
    using P = report::ReportProject;
    static constexpr std::string_view name = "ReportProject";
    static constexpr auto fields =
        std::make_tuple(field("name", &P::name), field("type", &P::type), field("path", &P::path),
                        field("signals", &P::signals), field("confidence", &P::confidence),
                        field("file_count", &P::file_count), field("size_bytes", &P::size_bytes));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportExactDuplicates>
    : zorvin::report::detail::ReportFamily {
    using E = report::ReportExactDuplicates;
    static constexpr std::string_view name = "ReportExactDuplicates";
    static constexpr auto fields =
        std::make_tuple(field("groups", &E::groups), field("files", &E::files),
                        field("recoverable_bytes", &E::recoverable_bytes));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportCandidateDuplicates>
    : zorvin::report::detail::ReportFamily {
    using C = report::ReportCandidateDuplicates;
    static constexpr std::string_view name = "ReportCandidateDuplicates";
    static constexpr auto fields =
        std::make_tuple(field("groups", &C::groups), field("files", &C::files),
                        field("potential_bytes", &C::potential_bytes), field("note", &C::note));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportCandidates>
    : zorvin::report::detail::ReportFamily {
    using C = report::ReportCandidates;
    static constexpr std::string_view name = "ReportCandidates";
    // With basis at place 0, groups is at place 1, whereas it is at place 0 in
    // ReportCandidateDuplicates. The positional forms of the two are therefore not
    // interchangeable.
    static constexpr auto fields = std::make_tuple(
        field("basis", &C::basis), field("groups", &C::groups), field("files", &C::files),
        field("potential_bytes", &C::potential_bytes), field("note", &C::note));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportTopCluster>
    : zorvin::report::detail::ReportFamily {
    using T = report::ReportTopCluster;
    static constexpr std::string_view name = "ReportTopCluster";
    // Defaulted fields sit among required ones here, so their places matter: canonical_file_path
    // is entry 3, file_count entry 5 and confidence_band entry 10, counted from 0. In the object
    // form the defaulted keys can be missing; canonical_path, file_count and the other plain
    // fields cannot.
    static constexpr auto fields = std::make_tuple(
        field("type", &T::type), field("canonical_path", &T::canonical_path),
        field("duplicate_paths", &T::duplicate_paths),
        defaulted("canonical_file_path", &T::canonical_file_path),
        defaulted("duplicate_file_paths", &T::duplicate_file_paths),
        field("file_count", &T::file_count), field("size_bytes", &T::size_bytes),
        defaulted("recoverable_bytes", &T::recoverable_bytes),
        defaulted("contains_sacred", &T::contains_sacred),
        defaulted("review_checklist", &T::review_checklist),
        field("confidence_band", &T::confidence_band), omit_if_absent("note", &T::note));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportDuplicates>
    : zorvin::report::detail::ReportFamily {
    using D = report::ReportDuplicates;
    static constexpr std::string_view name = "ReportDuplicates";
    // The key hash_matched_candidates is plural, while the cluster type and finding kind are
    // spelled hash_matched_candidate.
    static constexpr auto fields = std::make_tuple(
        field("exact_confirmed", &D::exact_confirmed),
        field("hash_matched_candidates", &D::hash_matched_candidates),
        field("perceptual", &D::perceptual), field("top_clusters", &D::top_clusters));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportAudioSourceBreakdown>
    : zorvin::report::detail::ReportFamily {
    using B = report::ReportAudioSourceBreakdown;
    static constexpr std::string_view name = "ReportAudioSourceBreakdown";
    static constexpr auto fields =
        std::make_tuple(field("rekordbox", &B::rekordbox), field("id3", &B::id3),
                        field("filename", &B::filename), field("none", &B::none));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportAudioCluster>
    : zorvin::report::detail::ReportFamily {
    using C = report::ReportAudioCluster;
    static constexpr std::string_view name = "ReportAudioCluster";
    // The tempo bounds use field and not omit_if_absent, which is what makes an absent bound
    // appear as null. Switching them would remove the keys from the object and so change the
    // report's format.
    static constexpr auto fields =
        std::make_tuple(field("cluster_type", &C::cluster_type), field("label", &C::label),
                        field("track_count", &C::track_count), field("bpm_min", &C::bpm_min),
                        field("bpm_max", &C::bpm_max), field("total_hot_cues", &C::total_hot_cues),
                        field("contains_sacred", &C::contains_sacred));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportAudioBpmCluster>
    : zorvin::report::detail::ReportFamily {
    using C = report::ReportAudioBpmCluster;
    static constexpr std::string_view name = "ReportAudioBpmCluster";
    static constexpr auto fields =
        std::make_tuple(field("bucket_lo", &C::bucket_lo), field("bucket_hi", &C::bucket_hi),
                        field("track_count", &C::track_count), field("bpm_min", &C::bpm_min),
                        field("bpm_max", &C::bpm_max), field("total_hot_cues", &C::total_hot_cues),
                        field("contains_sacred", &C::contains_sacred));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportAudioTrack>
    : zorvin::report::detail::ReportFamily {
    using T = report::ReportAudioTrack;
    static constexpr std::string_view name = "ReportAudioTrack";
    // All optional values go through field, so a track with no known tempo or key still shows
    // those keys with null.
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), field("source", &T::source), field("bpm", &T::bpm),
        field("initial_key", &T::initial_key), field("beat_grid_present", &T::beat_grid_present),
        field("hot_cue_count", &T::hot_cue_count), field("duration_ms", &T::duration_ms),
        field("truth_conflict", &T::truth_conflict));
};

template <>
struct zorvin::record::Describe<zorvin::report::ReportAudioMetadata>
    : zorvin::report::detail::ReportFamily {
    using A = report::ReportAudioMetadata;
    static constexpr std::string_view name = "ReportAudioMetadata";
    // The list and its full count are two separate keys; nothing in this description checks one
    // against the other.
    static constexpr auto fields = std::make_tuple(
        field("source_breakdown", &A::source_breakdown), field("clusters", &A::clusters),
        field("bpm_clusters", &A::bpm_clusters), field("tracks", &A::tracks),
        field("unresolved", &A::unresolved), field("unresolved_count", &A::unresolved_count));
};

template <>
struct zorvin::record::Describe<zorvin::report::ZorvinReportV1>
    : zorvin::report::detail::ReportFamily {
    using R = report::ZorvinReportV1;
    static constexpr std::string_view name = "ZorvinReportV1";
    // Lists all eleven sections. The first key differs from its member name: meta is written as
    // _meta. A member added to the record but not listed here would have no place in the JSON, yet
    // the defaulted equality would still compare it, so a report could differ from its own text
    // read back.
    static constexpr auto fields = std::make_tuple(
        field("_meta", &R::meta), field("scan", &R::scan), field("findings", &R::findings),
        field("duplicates", &R::duplicates),
        field("candidate_duplicates", &R::candidate_duplicates), field("projects", &R::projects),
        field("sacred_paths", &R::sacred_paths), field("sacred_summary", &R::sacred_summary),
        field("decision_sources", &R::decision_sources), field("truth_flags", &R::truth_flags),
        field("audio_metadata", &R::audio_metadata));
};
