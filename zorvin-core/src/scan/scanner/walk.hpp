// The scanner's directory walk: depth first, each directory before its
// contents, entries in the order the file system lists them, symbolic links
// never followed (the root itself is followed), errors handed over as items
// in the place they arose.
//
// Directories are read ahead on an arena of at most nine pool threads, the
// one the walk comes to first taken first, and only while fewer than
// kMostEntriesAhead entries wait for the walk: a tree of millions is never
// held whole as listings. A directory no reader has claimed when the walk
// reaches it is read by the walk's own thread, so at most ten are open at
// once and a pool held to one thread still walks. Each is read whole and closed before its
// subdirectories are, and a directory of 256 entries or more has them read
// on the pool (isolated, so a waiting thread never opens another directory).
// The visitor still sees every item on the calling thread, in walk order;
// what a reader throws is rethrown there. While a directory is open, each
// regular file in it is opened relative to it (one name to look up instead
// of the whole path), and its status and first bytes are read through that
// one descriptor; a small file whose hash the scan wants is read and hashed
// whole there, so it is not opened again to be hashed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "scan/platform/file_facts.hpp"
#include "zorvin/base/blake3.hpp"
#include "zorvin/base/text_path.hpp"
#include "zorvin/scan/edge.hpp"

namespace zorvin::scanner::detail {

// An entry's own type, from the listing (or its own status when the file
// system does not say): a link is a link, whatever it points at.
using EntryType = platform::FileKind;

// What the walk read of a regular file while its directory was open.
struct RegularFacts {
    // Its own status, or the errno of the failure.
    std::expected<platform::FileFacts, int> status = std::unexpected(0);
    // Its first bytes, read only when it was still a regular file of at
    // least four bytes (no alias header is shorter).
    std::array<char, edge::kHeadBytes> head{};
    std::size_t head_size = 0;
    // The hash of its whole content, when the walk was asked for it and read
    // the file to its end without a failure.
    std::optional<blake3::Digest> content_hash;
    // Whether it is a Finder alias (zorvin/scan/edge.hpp), judged by its
    // name and first bytes; never for a file that became a link.
    bool is_alias = false;

    std::string_view first_bytes() const { return {head.data(), head_size}; }
};

// The most entries read ahead that the walk has not yet visited, beyond
// those of the one directory being read: the readers wait above it.
inline constexpr std::size_t kMostEntriesAhead = 65'536;

// Files up to this size whose hash is wanted are hashed by the walk.
inline constexpr std::uint64_t kHashedByWalkBytes = 65'536;

// Asked, from the readers' threads, of every regular file of at most
// kHashedByWalkBytes: whether the scan wants the hash of its whole content.
using HashWanted = std::function<bool(const std::filesystem::path&, const platform::FileFacts&)>;

struct WalkEntry {
    // The root joined with the names below it: the text alone, as the
    // entries waiting for the walk are many.
    TextPath path;
    std::size_t depth = 0;  // the root is 0
    EntryType type = EntryType::Other;
    std::optional<RegularFacts> regular;  // for regular files only
};

struct WalkError {
    std::optional<std::filesystem::path> path;  // what the error is about
    std::string message;
};

using WalkItem = std::variant<WalkEntry, WalkError>;

// Returns false to stop the walk at once.
using WalkVisitor = std::function<bool(WalkItem&&)>;

// Walks `root`. Directories at `max_depth` are handed over but not entered;
// no limit without one. `stopped` is asked by the readers ahead before each
// directory and entry (true: read no more; a directory left unfinished is
// handed over empty, like one not read); `hash_wanted` picks the small
// files the walk hashes. Empty for a scan that hashes nothing: then a file's
// status is read by name and only a file that can hold an alias header is
// opened. Returns false when the visitor stopped the walk.
bool walk(const std::filesystem::path& root, std::optional<std::size_t> max_depth,
          const std::function<bool()>& stopped, const HashWanted& hash_wanted,
          const WalkVisitor& visit);

}  // namespace zorvin::scanner::detail
