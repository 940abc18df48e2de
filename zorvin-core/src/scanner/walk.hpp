// The scanner's directory walk: depth first, each directory before its
// contents, entries in the order the file system lists them, symbolic links
// never followed (the root itself is followed), errors handed over as items
// in the place they arose.
//
// Each directory is read whole and closed before the walk goes into it, so
// one directory is open at a time however deep the tree.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/file_facts.hpp"

namespace zorvin::scanner::detail {

// An entry's own type, from the listing (or its own status when the file
// system does not say): a link is a link, whatever it points at.
using EntryType = platform::FileKind;

struct WalkEntry {
    std::filesystem::path path;  // the root joined with the names below it
    std::size_t depth = 0;       // the root is 0
    EntryType type = EntryType::Other;
};

struct WalkError {
    std::optional<std::filesystem::path> path;  // what the error is about
    std::string message;
};

using WalkItem = std::variant<WalkEntry, WalkError>;

// Returns false to stop the walk at once.
using WalkVisitor = std::function<bool(WalkItem&&)>;

// Walks `root`. Directories at `max_depth` are handed over but not entered;
// no limit without one. Returns false when the visitor stopped the walk.
bool walk(const std::filesystem::path& root, std::optional<std::size_t> max_depth,
          const WalkVisitor& visit);

}  // namespace zorvin::scanner::detail
