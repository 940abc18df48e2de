/*
 * Building blocks of the graph: volume ids that share one counted text, nodes and edges with their
 * scores held to 0 to 1, and token lists packed into a single string. VolumeId keeps the latest
 * text in a slot guarded by a mutex, so a run of equal ids costs one allocation. filename_tokens
 * cuts a file name into pieces and stores them through TokenList::push_back.
 */
#include "zorvin/graph/graph.hpp"

#include <atomic>
#include <cctype>
#include <mutex>

#include "zorvin/base/paths.hpp"
#include "zorvin/base/uuid.hpp"

namespace zorvin::graph {

struct VolumeId::Shared {
    std::atomic<std::size_t> holders;
    const std::string text;
};

VolumeId::VolumeId(std::string text) {
    if (text.empty())
        return;
    // One slot: the nodes of a scan, built or read back one after another,
    // name one root; a cache of every text seen would grow with the input.
    // The slot is a holder of its own, so the text outlives the ids made from it.
    static std::mutex mutex;
    // The lock must cover the copy out of the slot as well as the compare and replace, or another
    // thread could swap `last` while it is being copied.
    static VolumeId last;
    std::lock_guard lock(mutex);
    if (!last.shared_ || last.shared_->text != text) {
        VolumeId made;
        // The count of 1 stands for `made` itself and passes to the slot with the move.
        made.shared_ = new Shared{1, std::move(text)};
        last = std::move(made);
    }
    *this = last;
}

void VolumeId::hold() noexcept {
    if (shared_)
        shared_->holders.fetch_add(1, std::memory_order_relaxed);
}

void VolumeId::release() noexcept {
    // fetch_sub returns the count from before, so 1 means this was the last holder. The
    // acquire-release order makes other threads' earlier use of the text come before the delete.
    if (shared_ && shared_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete shared_;
    shared_ = nullptr;
}

const std::string& VolumeId::value() const {
    static const std::string empty;
    return shared_ ? shared_->text : empty;
}

NodeId new_node_id() {
    return NodeId{uuid::new_v4()};
}

std::string_view key_name(EdgeType type) {
    switch (type) {
        case EdgeType::Contains:
            return "contains";
        case EdgeType::ExactDuplicateOf:
            return "exact_duplicate_of";
        case EdgeType::PerceptualDuplicateOf:
            return "perceptual_duplicate_of";
        case EdgeType::SemanticallySimilarTo:
            return "semantically_similar_to";
        case EdgeType::TemporallyAssociatedWith:
            return "temporally_associated_with";
        case EdgeType::DerivedFrom:
            return "derived_from";
        case EdgeType::BackupOf:
            return "backup_of";
        case EdgeType::ProjectMemberOf:
            return "project_member_of";
        case EdgeType::MigrationCopyOf:
            return "migration_copy_of";
        case EdgeType::AudioBpmBucketOf:
            return "audio_bpm_bucket_of";
    }
    return "contains";
}

ClusterNode make_cluster(ClusterType type, std::vector<NodeId> members, double confidence,
                         std::string rationale) {
    ClusterNode cluster;
    cluster.id = new_node_id();
    cluster.cluster_type = type;
    cluster.members = std::move(members);
    cluster.confidence = assessment::clamp_unit(confidence);
    cluster.rationale = std::move(rationale);
    return cluster;
}

Edge make_edge(NodeId source, NodeId target, EdgeType type, double weight,
               std::vector<std::string> evidence) {
    return Edge{std::move(source), std::move(target), type, assessment::clamp_unit(weight),
                std::move(evidence)};
}

TokenList::TokenList(const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens) {
        push_back(token);
    }
    packed_.shrink_to_fit();
}

// Each token is stored as its length, then its bytes. The length goes in groups of 7 bits, lowest
// first, with the high bit set while more follow: 300 becomes 0xAC, 0x02. Tokens may thus hold any
// byte, and do-while gives an empty token its one zero byte.
void TokenList::push_back(std::string_view token) {
    std::size_t length = token.size();
    do {
        const auto digit = static_cast<unsigned char>(length & 0x7f);
        length >>= 7;
        packed_.push_back(static_cast<char>(length ? digit | 0x80 : digit));
    } while (length);
    packed_ += token;
}

std::vector<std::string> TokenList::to_vector() const {
    std::vector<std::string> tokens;
    for_each([&](std::string_view token) { tokens.emplace_back(token); });
    return tokens;
}

TokenList filename_tokens(const std::filesystem::path& path) {
    TokenList tokens;
    const std::optional<std::string> name = paths::file_name(path);
    if (!name)
        return tokens;
    const auto separates = [](char c) {
        return c == '_' || c == '-' || c == '.' || std::isspace(static_cast<unsigned char>(c));
    };
    const std::string_view text = *name;
    std::size_t begin = 0;
    // Runs one step past the text so that the last token is closed too; the size test must come
    // before text[i]. Separators in a row leave no empty token: "IMG__01.jpg" gives "IMG", "01"
    // and "jpg".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separates(text[i])) {
            if (i > begin)
                tokens.push_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    tokens.shrink_to_fit();
    return tokens;
}

}  // namespace zorvin::graph
