// The first look: within a few seconds and without a scan database, how many
// files and bytes a handful of top-level folders (shelves) hold, whether they
// could be read, and whether files of the same name and size lie in several
// places; ending in one headline for the home screen.
//
// A budgeted, read-only walk: it never hashes, never writes, never follows
// symbolic links, does not enter tool and package directories or bundles,
// and stops at an entry limit or a time budget shared by the whole call.
// first_look never fails: every file-system problem becomes a shelf state or
// a count. Single-threaded; blocks the caller while it walks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvin::first_look {

struct FirstLookLimits {
    std::uint64_t max_entries = 0;  // directory entries seen over all shelves
    std::uint64_t max_depth = 0;    // the root is depth 0
    std::chrono::nanoseconds time_budget = {};
};

enum class ShelfState {
    Read,    // the root exists and its top directory could be listed
    Locked,  // it exists but could not be listed
    Absent,  // its metadata could not be read
};

struct ShelfLook {
    std::string path = {};
    ShelfState state = ShelfState::Absent;
    std::uint64_t file_count = 0;          // regular files seen
    std::uint64_t total_bytes = 0;         // their logical sizes, saturating
    std::uint64_t looks_copied_bytes = 0;  // always 0: copies are counted per call
    bool truncated = false;                // this shelf's walk stopped at a limit

    friend bool operator==(const ShelfLook&, const ShelfLook&) = default;
};

struct Coverage {
    std::vector<std::string> read = {};    // read shelves, in root order
    std::vector<std::string> locked = {};  // locked shelves, in root order
    bool truncated = false;                // some shelf was truncated

    friend bool operator==(const Coverage&, const Coverage&) = default;
};

// Files of 1 MiB or more seen with the same name and size.
struct CopyGroup {
    std::string basename = {};
    std::uint64_t size_bytes = 0;
    std::uint64_t copies = 0;
    std::vector<std::string> locations = {};  // the first 8 in walk order

    friend bool operator==(const CopyGroup&, const CopyGroup&) = default;
};

struct Headline {
    enum class Kind {
        LooksCopied,   // likely copies hold at least 1 GiB: bytes, top_group
        FattestShelf,  // the read shelf with most bytes: path, bytes
        Quiet,         // something was read, nothing stands out
        DropZone,      // no shelf could be read
    };
    Kind kind = Kind::DropZone;
    std::uint64_t bytes = 0;
    std::optional<CopyGroup> top_group = {};
    std::string path = {};

    friend bool operator==(const Headline&, const Headline&) = default;
};

struct FirstLook {
    std::vector<ShelfLook> shelves = {};  // one per root, in root order
    Headline headline = {};
    Coverage coverage = {};
    std::uint64_t looks_copied_bytes = 0;  // bytes held by extra copies
    std::uint64_t elapsed_ms = 0;
};

FirstLook first_look(const std::vector<std::filesystem::path>& roots,
                     const FirstLookLimits& limits);

}  // namespace zorvin::first_look
