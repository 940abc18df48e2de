// The scanner's directory walk: depth first, each directory before its
// contents, entries in the order the file system lists them, symbolic links
// never followed (the root itself is followed), errors handed over as items
// in the place they arose.
//
// Directories are read ahead on a few pool threads (never more than ten open
// at once), each read whole and closed before its subdirectories are; the
// visitor still sees every item on the calling thread, in walk order. While a
// directory is open, the status and the first bytes of each regular file in it
// are read relative to it: one name to look up instead of the whole path.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/file_facts.hpp"
#include "zorvin/edge.hpp"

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

    std::string_view first_bytes() const { return {head.data(), head_size}; }
};

struct WalkEntry {
    std::filesystem::path path;  // the root joined with the names below it
    std::size_t depth = 0;       // the root is 0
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
// directory (true: read no more). Returns false when the visitor stopped the
// walk.
bool walk(const std::filesystem::path& root, std::optional<std::size_t> max_depth,
          const std::function<bool()>& stopped, const WalkVisitor& visit);

}  // namespace zorvin::scanner::detail
