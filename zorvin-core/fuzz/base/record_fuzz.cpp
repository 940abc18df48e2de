// Stored records read back: each family from text and from a parsed tree,
// by name or by position, the tree also taken apart as it is read (which
// must give the same). Seeds are filled records in both forms.
#include "driver.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/graph/audio_metadata.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/graph/user_decision.hpp"

namespace zorvin::fuzz {
namespace {

template <class T>
std::string outcome(const std::expected<T, record::Error>& read) {
    if (!read)
        return "error: " + read.error().message();
    return record::to_json(*read).value_or("<no JSON form>");
}

template <class T>
void read_both_ways(std::string_view input, const json::Value* tree) {
    (void)record::from_json<T>(input);
    if (tree == nullptr)
        return;
    const auto in_place = record::from_value<T>(*tree);
    json::Value copy = *tree;
    const auto taken = record::take_from_value<T>(std::move(copy));
    require(outcome(in_place) == outcome(taken), "a tree taken apart reads as the tree in place");
}

// The record as an object and as the array of its member values.
template <class T>
void add_forms(std::vector<std::string>& out, const T& value) {
    const std::string object = record::to_json(value).value();
    out.push_back(object);
    const json::Value tree = json::parse(object).value();
    json::Array values;
    for (const json::Member& member : *tree.if_object())
        values.push_back(member.value);
    out.push_back(json::to_string(json::Value(std::move(values))));
}

}  // namespace

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    graph::FileNode node;
    node.id = graph::NodeId{"file:1"};
    node.path = "/music/a b/track.mp3";
    node.size = 4096;
    node.blake3_hash = std::string(64, 'a');
    node.perceptual_hash = "00ff00ff00ff00ff";
    node.modified_at = timefmt::UtcInstant{1709285400, 250'000'000};
    add_forms(out, node);
    store::CheckpointEntry entry;
    entry.relative_path = "a/b.txt";
    entry.size = 12;
    entry.blake3_hash = std::string(64, 'b');
    add_forms(out, entry);
    review::UserDecision decision;
    decision.id = "decision:r1";
    decision.review_id = "r1";
    decision.paths_affected = {"/x", "/y"};
    decision.notes = "checked";
    add_forms(out, decision);
    audio_metadata::AudioMetadata tags;
    tags.title = "T";
    tags.bpm = 128.0f;
    add_forms(out, tags);
    return out;
}

void feed(std::string_view input) {
    const auto tree = json::parse(input);
    const json::Value* root = tree ? &*tree : nullptr;
    read_both_ways<graph::FileNode>(input, root);
    read_both_ways<graph::DirectoryNode>(input, root);
    read_both_ways<graph::ClusterNode>(input, root);
    read_both_ways<graph::Edge>(input, root);
    read_both_ways<store::CheckpointEntry>(input, root);
    read_both_ways<review::UserDecision>(input, root);
    read_both_ways<audio_metadata::AudioMetadata>(input, root);
}

}  // namespace zorvin::fuzz
