// Encoding the records every stage stores: file nodes (ASCII paths and
// paths with accented and CJK names), edges, a temporal cluster of 200,000
// members and a hash index's id list; and the UTF-8 check and repair of
// paths. Throughput is of the JSON written (or the bytes checked).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/graph/graph.hpp"

namespace {

using namespace zorvin;

// The two moduli share no factor, so the names repeat only after 97 * 13 = 1261 values of `i`.
std::string folder_name(std::size_t i, bool non_ascii) {
    if (!non_ascii)
        return "Artist " + std::to_string(i % 97) + "/Album " + std::to_string(i % 13);
    // The accented and CJK letters are spelled as UTF-8 bytes. A \x escape takes in every hex
    // digit that follows it, so the character after each one must not be 0-9 or a-f; here it is a
    // space, an "l" or another escape.
    return "Caf\xC3\xA9 M\xC3\xBCller " + std::to_string(i % 97) + "/\xE5\x86\x99\xE7\x9C\x9F " +
           std::to_string(i % 13);
}

// The order of assignments matters: `path` is built from `relative_path`, and the filename tokens
// from `path`.
graph::FileNode file_node(std::size_t i, bool non_ascii) {
    graph::FileNode node;
    node.id = graph::new_node_id();
    node.relative_path = "Music/" + folder_name(i, non_ascii) + "/track_" + std::to_string(i) +
                         " - Some Title (Remastered).mp3";
    node.path = "/home/someone/" + node.relative_path;
    node.size = 4'000'000 + i * 7919;
    // Rounds up to the next multiple of 4096: for i = 0, 4,000,000 leaves 2304 over, which gives
    // 4,001,792. A size already on a multiple would gain a whole further 4096.
    node.allocated_size = node.size + 4096 - node.size % 4096;
    // One hex digit repeated 64 times, so nodes whose indexes differ by a multiple of 16 share a
    // digest.
    node.blake3_hash = std::string(64, "0123456789abcdef"[i % 16]);
    node.mime_type = "audio/mpeg";
    node.created_at = timefmt::UtcInstant{1'600'000'000 + static_cast<std::int64_t>(i), 0};
    // The modulo keeps the second field below 1'000'000'000 for large indexes too.
    node.modified_at = timefmt::UtcInstant{1'700'000'000 + static_cast<std::int64_t>(i),
                                           static_cast<std::uint32_t>(i * 1000 % 1'000'000'000)};
    node.extension = "mp3";
    node.filename_tokens = graph::filename_tokens(node.path);
    node.volume_id = graph::VolumeId("/home/someone");
    return node;
}

// Callers build `values` before the timed loop, so only the encoding is measured.
template <class T>
void encode_all(benchmark::State& state, const std::vector<T>& values) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const T& value : values) {
            auto text = record::to_json(value);
            bytes += text->size();
            benchmark::DoNotOptimize(text);
        }
    }
    // `bytes` has already been summed over all iterations, so unlike the item count below it is
    // not multiplied by them.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_EncodeFileNodes(benchmark::State& state) {
    std::vector<graph::FileNode> nodes;
    for (std::size_t i = 0; i < 10'000; ++i)
        nodes.push_back(file_node(i, state.range(0) != 0));
    encode_all(state, nodes);
}
BENCHMARK(BM_EncodeFileNodes)->ArgName("non_ascii")->Arg(0)->Arg(1);

void BM_EncodeEdges(benchmark::State& state) {
    // The values made from `i` run from 0.5 to 0.599 in steps of a thousandth (i = 37 gives
    // 0.537), then repeat.
    std::vector<graph::Edge> edges;
    for (std::size_t i = 0; i < 10'000; ++i)
        edges.push_back(graph::make_edge(
            graph::new_node_id(), graph::new_node_id(), graph::EdgeType::TemporallyAssociatedWith,
            0.5 + static_cast<double>(i % 100) / 1000.0, {"modified within 120 s", "same folder"}));
    encode_all(state, edges);
}
BENCHMARK(BM_EncodeEdges);

std::vector<graph::NodeId> ids(std::size_t n) {
    std::vector<graph::NodeId> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(graph::new_node_id());
    return out;
}

// The vector holds a single cluster, so the item rate counts clusters and not their 200,000
// members.
void BM_EncodeTemporalCluster(benchmark::State& state) {
    const std::vector<graph::ClusterNode> clusters = {graph::make_cluster(
        graph::ClusterType::TemporalGroup, ids(200'000), 0.8, "modified within one session")};
    encode_all(state, clusters);
}
BENCHMARK(BM_EncodeTemporalCluster)->Unit(benchmark::kMillisecond);

// Each list is encoded to a text of its own; the argument is the number of ids in it, and an item
// is one list.
void BM_EncodeIdLists(benchmark::State& state) {
    std::vector<std::vector<graph::NodeId>> lists;
    for (std::size_t i = 0; i < 10'000; ++i)
        lists.push_back(ids(static_cast<std::size_t>(state.range(0))));
    encode_all(state, lists);
}
BENCHMARK(BM_EncodeIdLists)->ArgName("ids")->Arg(1)->Arg(8);

std::vector<std::string> paths(bool non_ascii) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 10'000; ++i)
        out.push_back(file_node(i, non_ascii).path.native());
    return out;
}

// The rate is of the bytes given to `check`, whatever it returns.
template <class F>
void over_paths(benchmark::State& state, F check) {
    const std::vector<std::string> texts = paths(state.range(0) != 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            benchmark::DoNotOptimize(check(text));
            bytes += text.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ValidUtf8Paths(benchmark::State& state) {
    over_paths(state, [](const std::string& s) { return text::is_valid_utf8(s); });
}
BENCHMARK(BM_ValidUtf8Paths)->ArgName("non_ascii")->Arg(0)->Arg(1);

// Both sets of paths are valid UTF-8, so this times text that needs no repair.
void BM_LossyUtf8Paths(benchmark::State& state) {
    over_paths(state, [](const std::string& s) { return text::lossy_utf8(s); });
}
BENCHMARK(BM_LossyUtf8Paths)->ArgName("non_ascii")->Arg(0)->Arg(1);

}  // namespace
