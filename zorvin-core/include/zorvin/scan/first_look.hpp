// The first look: within a few seconds and without a scan database, how many
// files and bytes a handful of top-level folders (shelves) hold, whether they
// could be read, and whether files of the same name and size lie in several
// places; ending in one headline for the home screen.
//
// A budgeted, read-only walk: it never hashes, never writes, never follows
// symbolic links, does not enter tool and package directories (".git",
// "build", "target", ".Trash", "Library", "DerivedData", "node_modules", the
// quarantine folder) or bundles (".app", ".photoslibrary" and the like), and
// stops at an entry limit or a time budget shared by the whole call.
// first_look never fails: every file-system problem becomes a shelf state or
// a count. Single-threaded; blocks the caller while it walks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorvin/base/record.hpp"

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

// Shelves are walked depth first, in root order. The headline is DropZone
// when no shelf was read, else LooksCopied when the extra copies hold at
// least 1 GiB (top_group the group that wastes most), else FattestShelf for
// the read shelf with most bytes (the later one on a tie), else Quiet.
FirstLook first_look(const std::vector<std::filesystem::path>& roots,
                     const FirstLookLimits& limits);

}  // namespace zorvin::first_look

// JSON forms of the result.
template <>
struct zorvin::record::DescribeEnum<zorvin::first_look::ShelfState> {
    using S = zorvin::first_look::ShelfState;
    static constexpr std::array names{std::pair{S::Read, "read"}, std::pair{S::Locked, "locked"},
                                      std::pair{S::Absent, "absent"}};
};

template <>
struct zorvin::record::Describe<zorvin::first_look::ShelfLook> {
    using S = zorvin::first_look::ShelfLook;
    static constexpr std::string_view name = "ShelfLook";
    static constexpr auto fields = std::make_tuple(
        field("path", &S::path), field("state", &S::state), field("file_count", &S::file_count),
        field("total_bytes", &S::total_bytes), field("looks_copied_bytes", &S::looks_copied_bytes),
        field("truncated", &S::truncated));
};

template <>
struct zorvin::record::Describe<zorvin::first_look::Coverage> {
    using C = zorvin::first_look::Coverage;
    static constexpr std::string_view name = "Coverage";
    static constexpr auto fields = std::make_tuple(
        field("read", &C::read), field("locked", &C::locked), field("truncated", &C::truncated));
};

template <>
struct zorvin::record::Describe<zorvin::first_look::CopyGroup> {
    using G = zorvin::first_look::CopyGroup;
    static constexpr std::string_view name = "CopyGroup";
    static constexpr auto fields =
        std::make_tuple(field("basename", &G::basename), field("size_bytes", &G::size_bytes),
                        field("copies", &G::copies), field("locations", &G::locations));
};

// An object tagged by "kind" ("looks_copied" with bytes and top_group,
// "fattest_shelf" with path and bytes, "quiet", "drop_zone"). Written only:
// the first look is shown, never read back.
template <>
struct zorvin::record::Codec<zorvin::first_look::Headline> {
    static std::expected<void, Error> write(json::Writer& w,
                                            const zorvin::first_look::Headline& headline);
};

template <>
struct zorvin::record::Describe<zorvin::first_look::FirstLook> {
    using F = zorvin::first_look::FirstLook;
    static constexpr std::string_view name = "FirstLook";
    static constexpr auto fields = std::make_tuple(
        field("shelves", &F::shelves), field("headline", &F::headline),
        field("coverage", &F::coverage), field("looks_copied_bytes", &F::looks_copied_bytes),
        field("elapsed_ms", &F::elapsed_ms));
};
