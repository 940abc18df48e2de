// The records of a scan's file graph: file nodes, directory nodes, clusters
// and edges, with the identifiers that join them. Each record's JSON form is
// its stored form in the scan database (zorvin/graph/store.hpp) and is declared
// once, beside the struct, in the record layer (zorvin/base/record.hpp).
//
// Plain values that own everything they hold; copies are deep. Functions are
// thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/hash_text.hpp"
#include "zorvin/base/inline_text.hpp"
#include "zorvin/base/optional_box.hpp"
#include "zorvin/base/optional_instant.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/base/text_path.hpp"
#include "zorvin/base/timefmt.hpp"
#include "zorvin/graph/assessment.hpp"
#include "zorvin/graph/audio_metadata.hpp"
#include "zorvin/graph/media_type.hpp"

namespace zorvin::graph {

// The identifier of a file node, directory node or cluster: a random v4 UUID
// made with the node, compared as text. A bare string in JSON.
struct NodeId {
    InlineText<36> value;

    friend auto operator<=>(const NodeId&, const NodeId&) = default;
};

// A fresh random id.
NodeId new_node_id();

// The scanned root, the same on every node of a scan. A bare string in JSON.
// The text is shared, not copied: the copies of one id, and ids made one
// after another from equal text (every node of a scan, or of a listing read
// back), hold one string between them, through one process-wide slot kept
// under a lock. The count of holders sits beside the text, so an id is one
// pointer rather than a std::shared_ptr's two.
class VolumeId {
  public:
    VolumeId() = default;
    VolumeId(std::string text);  // not explicit: `node.volume_id = {"/data"}` reads as before
    VolumeId(const VolumeId& other) noexcept : shared_(other.shared_) { hold(); }
    VolumeId(VolumeId&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
    VolumeId& operator=(const VolumeId& other) noexcept {
        VolumeId copy(other);
        std::swap(shared_, copy.shared_);
        return *this;
    }
    VolumeId& operator=(VolumeId&& other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~VolumeId() { release(); }

    const std::string& value() const;

    friend bool operator==(const VolumeId& a, const VolumeId& b) {
        return a.shared_ == b.shared_ || a.value() == b.value();
    }
    friend auto operator<=>(const VolumeId& a, const VolumeId& b) {
        return a.value() <=> b.value();
    }

  private:
    struct Shared;

    void hold() noexcept;
    void release() noexcept;

    Shared* shared_ = nullptr;  // none: the empty text
};

enum class LastUsedSource : std::uint8_t { Spotlight, Unknown };

struct MediaMeta {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> duration_seconds;
    std::optional<std::string> codec;
    std::optional<std::uint64_t> bitrate;

    friend bool operator==(const MediaMeta&, const MediaMeta&) = default;
};

// The words of a file name packed into one string, each as its length (in
// base-128 digits, low first, the high bit marking one more) then its bytes:
// the few short words of most names fit in the string itself, with no
// allocation for the list or its words. Any texts can be held, in order. A
// JSON array of strings.
class TokenList {
  public:
    TokenList() = default;
    TokenList(const std::vector<std::string>& tokens);  // not explicit: assigned from a list

    bool empty() const { return packed_.empty(); }
    std::vector<std::string> to_vector() const;
    // Adds `token` as the last word; shrink_to_fit once the list is complete.
    void push_back(std::string_view token);
    void shrink_to_fit() { packed_.shrink_to_fit(); }

    // Calls `f` with each word in order.
    template <class F>
    void for_each(F&& f) const {
        std::size_t at = 0;
        while (at < packed_.size()) {
            std::size_t length = 0;
            for (unsigned shift = 0;; shift += 7) {
                const auto digit = static_cast<unsigned char>(packed_[at++]);
                length |= std::size_t(digit & 0x7f) << shift;
                if (!(digit & 0x80))
                    break;
            }
            f(std::string_view(packed_).substr(at, length));
            at += length;
        }
    }

    friend bool operator==(const TokenList&, const TokenList&) = default;
    friend bool operator==(const TokenList& a, const std::vector<std::string>& b) {
        return a.to_vector() == b;
    }

  private:
    std::string packed_;
};

// The members most files lack (image facts, an assessment, the reasons it is
// protected, audio tags) are boxed, so an absent one costs a pointer. The
// path is its text alone (zorvin/base/text_path.hpp), without the per-component
// entries of a std::filesystem::path. The content hash is held as the bytes
// its digits spell (zorvin/base/hash_text.hpp), a known media type as its place
// in the table of types (zorvin/graph/media_type.hpp). The id, the extension
// and a relative path of up to 31 bytes are held in place
// (zorvin/base/inline_text.hpp, never larger than a std::string), the optional
// times in the instant's own bytes (zorvin/base/optional_instant.hpp). The
// members of byte alignment come first, together, and those of eight after
// them, so the record has no padding but the few bytes that round the first
// group up to eight.
//
// None of this shows in the stored form: each member writes and reads as the
// plain type it stands for (an optional, a string, a list of strings). A
// stored node without `allocated_size` reads it as 0.
struct FileNode {
    NodeId id;
    InlineText<31> relative_path;
    OptionalHashText blake3_hash;
    MediaTypeText mime_type;
    std::optional<InlineText<16>> extension;
    std::optional<LastUsedSource> last_used_source;  // key left out when absent
    bool blake3_hash_is_sampled = false;
    bool is_sacred = false;
    TextPath path;
    std::uint64_t size = 0;
    std::uint64_t allocated_size = 0;
    OptionalBox<std::string> perceptual_hash;
    OptionalBox<std::string> content_signature;
    OptionalInstant created_at;
    timefmt::UtcInstant modified_at;
    OptionalInstant last_used_at;  // key left out when absent
    TokenList filename_tokens;
    OptionalBox<MediaMeta> media_metadata;
    OptionalBox<assessment::NodeAssessment> assessment;
    OptionalBox<assessment::SacredProvenance> sacred_provenance;
    VolumeId volume_id;
    OptionalBox<audio_metadata::AudioMetadata> audio_metadata;  // key left out when absent

    friend bool operator==(const FileNode&, const FileNode&) = default;
};

// The few fields of a stored file node a plan reads: decoded from the same
// row as the whole node, every other key skipped, so a listing of a large
// scan allocates one path and two ids per file.
struct FileBrief {
    NodeId id;
    TextPath path;
    std::uint64_t size = 0;
    bool is_sacred = false;
    VolumeId volume_id;

    friend bool operator==(const FileBrief&, const FileBrief&) = default;
};

struct DirectoryNode {
    NodeId id;
    std::filesystem::path path;
    std::uint64_t file_count = 0;
    std::uint64_t total_size = 0;
    std::optional<std::string> dominant_type;
    std::vector<std::string> structure_signals;
    std::optional<assessment::NodeAssessment> assessment;
    bool is_sacred = false;
    std::optional<assessment::SacredProvenance> sacred_provenance;
    VolumeId volume_id;

    friend bool operator==(const DirectoryNode&, const DirectoryNode&) = default;
};

enum class ClusterType {
    ExactDuplicate,
    PerceptualDuplicate,
    SemanticDuplicate,
    ProjectFamily,
    BackupFamily,
    MigrationFamily,
    TemporalGroup,
    AudioByBpm,
    AudioByKey,
    AudioByGenre,
};

struct ClusterNode {
    NodeId id;
    ClusterType cluster_type = ClusterType::ExactDuplicate;
    std::vector<NodeId> members;
    std::optional<NodeId> canonical;
    double confidence = 0.0;  // 0 to 1
    std::string rationale;
    bool contains_sacred = false;
    std::optional<assessment::NodeAssessment> assessment;

    friend bool operator==(const ClusterNode&, const ClusterNode&) = default;
};

// The fields of a stored group a plan reads, from the same row.
struct ClusterBrief {
    ClusterType cluster_type = ClusterType::ExactDuplicate;
    std::vector<NodeId> members;

    friend bool operator==(const ClusterBrief&, const ClusterBrief&) = default;
};

enum class EdgeType {
    Contains,
    ExactDuplicateOf,
    PerceptualDuplicateOf,
    SemanticallySimilarTo,
    TemporallyAssociatedWith,
    DerivedFrom,
    BackupOf,
    ProjectMemberOf,
    MigrationCopyOf,
    AudioBpmBucketOf,
};

struct Edge {
    NodeId source;
    NodeId target;
    EdgeType edge_type = EdgeType::Contains;
    double weight = 0.0;  // 0 to 1
    std::vector<std::string> evidence;

    friend bool operator==(const Edge&, const Edge&) = default;
};

// The lower snake case name of an edge type that the store puts into the
// edge's key ("temporally_associated_with"); the JSON value is the variant
// name instead.
std::string_view key_name(EdgeType type);

// A new cluster with a fresh id, no keeper, no protected member and no
// assessment; `confidence` goes through assessment::clamp_unit so the stored
// cluster always reads back.
ClusterNode make_cluster(ClusterType type, std::vector<NodeId> members, double confidence,
                         std::string rationale);

// An edge whose `weight` goes through assessment::clamp_unit.
Edge make_edge(NodeId source, NodeId target, EdgeType type, double weight,
               std::vector<std::string> evidence);

// The words of a file name: the last component of `path` split at every "_",
// "-", "." and blank, empty pieces dropped, case kept, in order
// ("IMG_2041 final-cut.JPG" gives IMG, 2041, final, cut, JPG).
TokenList filename_tokens(const std::filesystem::path& path);

}  // namespace zorvin::graph

template <>
struct zorvin::record::Codec<zorvin::graph::NodeId>
    : NewtypeCodec<graph::NodeId, InlineText<36>, &graph::NodeId::value> {};

template <>
struct zorvin::record::Codec<zorvin::TextPath> : PathCodec<TextPath> {};

template <>
struct zorvin::record::Codec<zorvin::graph::VolumeId> {
    static std::expected<void, Error> write(json::Writer& w, const graph::VolumeId& v) {
        return Codec<std::string>::write(w, v.value());
    }
    template <Cursor C>
    static std::expected<graph::VolumeId, Error> read(C& c) {
        std::string text = ZORVIN_TRY(Codec<std::string>::read(c));
        return graph::VolumeId(std::move(text));
    }
};

template <>
struct zorvin::record::Codec<zorvin::graph::TokenList> {
    static std::expected<void, Error> write(json::Writer& w, const graph::TokenList& v) {
        w.begin_array();
        v.for_each([&](std::string_view token) { w.string(token); });
        w.end_array();
        return {};
    }
    template <Cursor C>
    static std::expected<graph::TokenList, Error> read(C& c) {
        std::vector<std::string> tokens = ZORVIN_TRY(Codec<std::vector<std::string>>::read(c));
        return graph::TokenList(tokens);
    }
};

template <>
struct zorvin::record::DescribeEnum<zorvin::graph::LastUsedSource> {
    using S = graph::LastUsedSource;
    static constexpr std::array<std::pair<S, std::string_view>, 2> names{{
        {S::Spotlight, "spotlight"},
        {S::Unknown, "unknown"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::graph::ClusterType> {
    using T = graph::ClusterType;
    static constexpr std::array<std::pair<T, std::string_view>, 10> names{{
        {T::ExactDuplicate, "ExactDuplicate"},
        {T::PerceptualDuplicate, "PerceptualDuplicate"},
        {T::SemanticDuplicate, "SemanticDuplicate"},
        {T::ProjectFamily, "ProjectFamily"},
        {T::BackupFamily, "BackupFamily"},
        {T::MigrationFamily, "MigrationFamily"},
        {T::TemporalGroup, "TemporalGroup"},
        {T::AudioByBpm, "AudioByBpm"},
        {T::AudioByKey, "AudioByKey"},
        {T::AudioByGenre, "AudioByGenre"},
    }};
};

template <>
struct zorvin::record::DescribeEnum<zorvin::graph::EdgeType> {
    using T = graph::EdgeType;
    static constexpr std::array<std::pair<T, std::string_view>, 10> names{{
        {T::Contains, "Contains"},
        {T::ExactDuplicateOf, "ExactDuplicateOf"},
        {T::PerceptualDuplicateOf, "PerceptualDuplicateOf"},
        {T::SemanticallySimilarTo, "SemanticallySimilarTo"},
        {T::TemporallyAssociatedWith, "TemporallyAssociatedWith"},
        {T::DerivedFrom, "DerivedFrom"},
        {T::BackupOf, "BackupOf"},
        {T::ProjectMemberOf, "ProjectMemberOf"},
        {T::MigrationCopyOf, "MigrationCopyOf"},
        {T::AudioBpmBucketOf, "AudioBpmBucketOf"},
    }};
};

template <>
struct zorvin::record::Describe<zorvin::graph::MediaMeta> {
    using M = graph::MediaMeta;
    static constexpr std::string_view name = "MediaMeta";
    static constexpr auto fields =
        std::make_tuple(field("width", &M::width), field("height", &M::height),
                        field("duration_seconds", &M::duration_seconds), field("codec", &M::codec),
                        field("bitrate", &M::bitrate));
};

template <>
struct zorvin::record::Describe<zorvin::graph::FileNode> {
    using F = graph::FileNode;
    static constexpr std::string_view name = "FileNode";
    static constexpr auto fields = std::make_tuple(
        field("id", &F::id), field("path", &F::path), field("relative_path", &F::relative_path),
        field("size", &F::size), defaulted("allocated_size", &F::allocated_size),
        field("blake3_hash", &F::blake3_hash),
        field("blake3_hash_is_sampled", &F::blake3_hash_is_sampled),
        field("perceptual_hash", &F::perceptual_hash),
        field("content_signature", &F::content_signature), field("mime_type", &F::mime_type),
        field("created_at", &F::created_at), field("modified_at", &F::modified_at),
        omit_if_absent("last_used_at", &F::last_used_at),
        omit_if_absent("last_used_source", &F::last_used_source), field("extension", &F::extension),
        field("filename_tokens", &F::filename_tokens), field("media_metadata", &F::media_metadata),
        field("assessment", &F::assessment), field("is_sacred", &F::is_sacred),
        field("sacred_provenance", &F::sacred_provenance), field("volume_id", &F::volume_id),
        omit_if_absent("audio_metadata", &F::audio_metadata));
};

// The file node's own name and keys: a row that fails to read as one reads
// with the same message.
template <>
struct zorvin::record::Describe<zorvin::graph::FileBrief> {
    using F = graph::FileBrief;
    static constexpr std::string_view name = "FileNode";
    static constexpr auto fields =
        std::make_tuple(field("id", &F::id), field("path", &F::path), field("size", &F::size),
                        field("is_sacred", &F::is_sacred), field("volume_id", &F::volume_id));
};

template <>
struct zorvin::record::Describe<zorvin::graph::DirectoryNode> {
    using D = graph::DirectoryNode;
    static constexpr std::string_view name = "DirectoryNode";
    static constexpr auto fields = std::make_tuple(
        field("id", &D::id), field("path", &D::path), field("file_count", &D::file_count),
        field("total_size", &D::total_size), field("dominant_type", &D::dominant_type),
        field("structure_signals", &D::structure_signals), field("assessment", &D::assessment),
        field("is_sacred", &D::is_sacred), field("sacred_provenance", &D::sacred_provenance),
        field("volume_id", &D::volume_id));
};

template <>
struct zorvin::record::Describe<zorvin::graph::ClusterNode> {
    using C = graph::ClusterNode;
    static constexpr std::string_view name = "ClusterNode";
    static constexpr auto fields = std::make_tuple(
        field("id", &C::id), field("cluster_type", &C::cluster_type), field("members", &C::members),
        field("canonical", &C::canonical), field("confidence", &C::confidence),
        field("rationale", &C::rationale), field("contains_sacred", &C::contains_sacred),
        field("assessment", &C::assessment));
};

// The group's own name and keys, as the file node's brief has them.
template <>
struct zorvin::record::Describe<zorvin::graph::ClusterBrief> {
    using C = graph::ClusterBrief;
    static constexpr std::string_view name = "ClusterNode";
    static constexpr auto fields =
        std::make_tuple(field("cluster_type", &C::cluster_type), field("members", &C::members));
};

template <>
struct zorvin::record::Describe<zorvin::graph::Edge> {
    using E = graph::Edge;
    static constexpr std::string_view name = "Edge";
    static constexpr auto fields = std::make_tuple(
        field("source", &E::source), field("target", &E::target), field("edge_type", &E::edge_type),
        field("weight", &E::weight), field("evidence", &E::evidence));
};
