// The hash index lists a file-node batch carries from chunk to chunk. A hash
// whose nodes lie in several chunks of one batch has its row written once,
// in the last of those chunks, with every id the batch gave it: a row read,
// extended and written again in each chunk would cost a group of G nodes
// about G² / chunk ids written. Until then its ids wait here, as views of
// the batch's node ids, and a batch that stops early (cancelled, or failed)
// writes what waits for the chunks it committed.
//
// Which chunks a hash spans is worked out before the first is written, from
// a 32-bit key of each node's hash (8 bytes a node, freed with the batch):
// two hashes that share a key only make a list wait longer, until the end of
// the batch at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorvin/graph/graph.hpp"

namespace zorvin::store {

class CarriedIds {
  public:
    // The batch `nodes`, written in chunks of `chunk_size`.
    CarriedIds(std::span<const graph::FileNode> nodes, std::size_t chunk_size);

    // How a chunk's ids of one hash are written.
    enum class Fate {
        WithChunk,  // the hash has no waiting list and no later chunk: its ids now
        Held,       // a later chunk has the hash too: its ids wait
        Due,        // the hash's last chunk: the waiting list and these ids now
    };
    Fate fate(std::string_view hash, std::size_t chunk) const;
    // For Fate::Due: the waiting ids of `hash`, then `ids`, each id once.
    std::vector<std::string_view> due_ids(std::string_view hash,
                                          std::span<const std::string_view> ids) const;
    // Once the chunk is committed: `ids` wait behind those of `hash` (Held),
    // or the list of `hash` is written and goes (Due).
    void hold(std::string_view hash, std::int64_t key_hash, std::span<const std::string_view> ids);
    void drop(std::string_view hash);

    struct List {
        std::string hash;
        std::int64_t key_hash = 0;
        std::vector<std::string_view> ids;  // each once, in the order given
    };
    // Every list still waiting, taken out.
    std::vector<List> take_all();

  private:
    struct Waiting {
        std::int64_t key_hash = 0;
        std::vector<std::string_view> ids;
    };
    // The last chunk of any hash with this hash's key, when its nodes lie in
    // more than one chunk.
    std::optional<std::uint32_t> last_chunk(std::string_view hash) const;

    // Looked up by the chunk's views of the hashes, with no text made for
    // each: a tree of many copies asks for every copy's hash.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    // key << 32 | last chunk, by key: only keys that span chunks.
    std::vector<std::uint64_t> spanning_;
    std::unordered_map<std::string, Waiting, TextHash, std::equal_to<>> waiting_;
};

// `ids` with every repeat of an id left out, the first of each kept in place.
std::vector<std::string_view> first_of_each(std::vector<std::string_view> ids);

}  // namespace zorvin::store
