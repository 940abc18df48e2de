/*
 * Takes a quick, bounded look through a list of root folders and sums it up as totals per root,
 * files that look like copies, and one headline. first_look passes the roots in turn to a single
 * Walk, whose clock, entry count and group table are shared, so an early large root uses up the
 * limits for later ones and copies are found across roots. File contents are not read; the same
 * name and size is what makes two files look copied. Groups are taken out after the last root, and
 * their wasted bytes decide the headline.
 */
#include "zorvin/scan/first_look.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/saturating.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::first_look {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Smaller files still count towards a shelf's totals but never form a copy group.
constexpr std::uint64_t kCopyMinBytes = 1024 * 1024;
// Measured against the wasted bytes of all groups together, not against any single group.
constexpr std::uint64_t kLooksCopiedHeadlineBytes = 1024ull * 1024 * 1024;
// Caps only the stored paths; the number of copies goes on counting past it.
constexpr std::size_t kMaxLocations = 8;

// Tool, package and system folders whose contents say nothing about the
// user's own files (compared exactly).
constexpr std::array<std::string_view, 8> kSkippedNames = {
    ".git",    "build",       "target",       ".Trash",
    "Library", "DerivedData", "node_modules", ".quillmoor-quarantine",
};
// Bundles are single documents to the user (compared lower-cased).
constexpr std::array<std::string_view, 7> kBundleSuffixes = {
    ".app", ".bundle", ".logicx", ".framework", ".fcpbundle", ".aplibrary", ".photoslibrary",
};

// A folder called "Build" is entered because the first list is case-sensitive, while "Trip.APP" is
// not. Only folders below a root are tested, so a root with such a name is still read.
bool never_entered(const std::string& name) {
    if (std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end())
        return true;
    const std::string lower = text::to_lower(name);
    return std::any_of(kBundleSuffixes.begin(), kBundleSuffixes.end(),
                       [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

// One copy is the one worth keeping: three copies of 5 MiB waste 10 MiB. The group must hold at
// least one copy, or the subtraction goes below zero.
std::uint64_t wasted_bytes(const CopyGroup& group) {
    return saturating::mul(group.size_bytes, group.copies - 1);
}

// Bookkeeping shared by every shelf of one call.
class Walk {
  public:
    // The time budget runs from construction and covers all shelves, so the object should be made
    // right before the first one.
    Walk(const FirstLookLimits& limits) : limits_(limits), start_(Clock::now()) {}

    ShelfLook shelf(const fs::path& root) {
        ShelfLook shelf{.path = paths::display(root)};
        struct stat info {};
        // stat follows links, so a root that is itself a link to a folder gets read, unlike links
        // met further down. If it fails, the shelf keeps its default state.
        if (::stat(root.c_str(), &info) != 0)
            return shelf;
        std::error_code ec;
        // Opened only to learn whether the root can be listed, because walk passes over such
        // errors silently. Whatever the error, the shelf becomes Locked.
        fs::directory_iterator probe(root, ec);
        if (ec) {
            shelf.state = ShelfState::Locked;
            return shelf;
        }
        shelf.state = ShelfState::Read;
        walk(root, shelf);
        return shelf;
    }

    // Moves the groups out of the table, hence the call on an rvalue, once, after the last shelf.
    // elapsed_ms does not touch the table and stays usable.
    std::vector<CopyGroup> copy_groups() && {
        std::vector<CopyGroup> groups;
        for (auto& [key, group] : groups_)
            if (group.copies >= 2)
                groups.push_back(std::move(group));
        // Greatest waste first, since choose_headline takes the front group; equal waste is
        // ordered by name so the result is repeatable.
        std::stable_sort(groups.begin(), groups.end(), [](const CopyGroup& a, const CopyGroup& b) {
            const std::uint64_t wa = wasted_bytes(a), wb = wasted_bytes(b);
            return wa != wb ? wa > wb : a.basename < b.basename;
        });
        return groups;
    }

    std::uint64_t elapsed_ms() const {
        const auto elapsed = Clock::now() - start_;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }

  private:
    bool spent() const {
        // Both limits are inclusive, so a zero in either marks every readable shelf truncated
        // before its first folder.
        return Clock::now() - start_ >= limits_.time_budget || entries_ >= limits_.max_entries;
    }

    void walk(const fs::path& root, ShelfLook& shelf) {
        // An explicit stack replaces recursion; each folder carries its depth, with the root at 0.
        std::vector<std::pair<fs::path, std::uint64_t>> stack = {{root, 0}};
        while (!stack.empty()) {
            // The pair is moved into its own object first, because pop_back destroys the element.
            const auto [dir, depth] = std::move(stack.back());
            stack.pop_back();
            // The clock is read once per folder; inside a folder only the entry count is checked.
            if (spent()) {
                shelf.truncated = true;
                return;
            }
            std::error_code ec;
            // An error while opening or advancing ends this folder alone. The rest of the stack is
            // still walked and the shelf is not marked truncated.
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                ++entries_;
                if (entries_ >= limits_.max_entries) {
                    shelf.truncated = true;
                    return;
                }
                const fs::path& path = it->path();
                struct stat info {};
                // lstat does not follow links, so a link is neither folder nor file here: it adds
                // nothing to the totals and cannot lead the walk in a circle.
                if (::lstat(path.c_str(), &info) != 0)
                    continue;
                const std::string name = paths::display(path.filename());
                if (S_ISDIR(info.st_mode)) {
                    // With max_depth 0 only files directly in the root are counted; with 1 its
                    // subfolders are read as well. Files inside a skipped folder are missing from
                    // the totals too.
                    if (depth + 1 <= limits_.max_depth && !never_entered(name))
                        stack.emplace_back(path, depth + 1);
                } else if (S_ISREG(info.st_mode)) {
                    count_file(path, name, static_cast<std::uint64_t>(info.st_size), shelf);
                }
            }
        }
    }

    void count_file(const fs::path& path, const std::string& name, std::uint64_t size,
                    ShelfLook& shelf) {
        ++shelf.file_count;
        shelf.total_bytes = saturating::add(shelf.total_bytes, size);
        if (size < kCopyMinBytes)
            return;
        CopyGroup& group = groups_[{name, size}];
        // The lookup creates the group on first sight, and a zero count marks it as new.
        if (group.copies == 0) {
            group.basename = name;
            group.size_bytes = size;
        }
        ++group.copies;
        if (group.locations.size() < kMaxLocations)
            group.locations.push_back(paths::display(path));
    }

    FirstLookLimits limits_;
    Clock::time_point start_;
    // Runs on across shelves and is not reset; folders, links and entries that lstat fails on
    // count too.
    std::uint64_t entries_ = 0;
    // Keyed by name and size, so a 2 MiB and a 3 MiB "clip.mov" are separate groups.
    std::map<std::pair<std::string, std::uint64_t>, CopyGroup> groups_;
};

// The order of the tests is the priority: no readable root, then at least 1 GiB of apparent
// copies, then the largest shelf. Quiet remains when every shelf that was read holds zero bytes.
Headline choose_headline(const std::vector<ShelfLook>& shelves, std::uint64_t copied_bytes,
                         const std::vector<CopyGroup>& groups) {
    // Points into shelves, which must not change meanwhile; the headline gets its own copy of the
    // path.
    const ShelfLook* fattest = nullptr;
    bool any_read = false;
    for (const ShelfLook& shelf : shelves) {
        if (shelf.state != ShelfState::Read)
            continue;
        any_read = true;
        // On a tie the later shelf wins.
        if (shelf.total_bytes > 0 && (!fattest || shelf.total_bytes >= fattest->total_bytes))
            fattest = &shelf;
    }
    if (!any_read)
        return {.kind = Headline::Kind::DropZone};
    if (copied_bytes >= kLooksCopiedHeadlineBytes) {
        return {.kind = Headline::Kind::LooksCopied,
                .bytes = copied_bytes,
                .top_group = groups.empty() ? std::nullopt : std::optional(groups.front())};
    }
    if (fattest)
        return {.kind = Headline::Kind::FattestShelf,
                .bytes = fattest->total_bytes,
                .path = fattest->path};
    return {.kind = Headline::Kind::Quiet};
}

}  // namespace

FirstLook first_look(const std::vector<fs::path>& roots, const FirstLookLimits& limits) {
    Walk walk(limits);
    FirstLook look;
    for (const fs::path& root : roots) {
        ShelfLook shelf = walk.shelf(root);
        // A root that is neither Read nor Locked is listed in neither coverage list, but still
        // appears among the shelves.
        if (shelf.state == ShelfState::Read)
            look.coverage.read.push_back(shelf.path);
        else if (shelf.state == ShelfState::Locked)
            look.coverage.locked.push_back(shelf.path);
        look.coverage.truncated = look.coverage.truncated || shelf.truncated;
        // The move comes last because the coverage lists above still need the path and flags.
        look.shelves.push_back(std::move(shelf));
    }
    const std::vector<CopyGroup> groups = std::move(walk).copy_groups();
    for (const CopyGroup& group : groups)
        look.looks_copied_bytes = saturating::add(look.looks_copied_bytes, wasted_bytes(group));
    look.headline = choose_headline(look.shelves, look.looks_copied_bytes, groups);
    look.elapsed_ms = walk.elapsed_ms();
    return look;
}

}  // namespace zorvin::first_look

// "kind" is written first for every headline, and the fields after it depend on its value. A
// failure in writing top_group returns at once and leaves the object open.
std::expected<void, zorvin::record::Error>
zorvin::record::Codec<zorvin::first_look::Headline>::write(
    json::Writer& w, const zorvin::first_look::Headline& headline) {
    using Kind = zorvin::first_look::Headline::Kind;
    w.begin_object();
    w.key("kind");
    switch (headline.kind) {
        case Kind::LooksCopied:
            w.string("looks_copied");
            w.key("bytes");
            w.unsigned_integer(headline.bytes);
            w.key("top_group");
            ZORVIN_TRY_VOID(record::write(w, headline.top_group));
            break;
        case Kind::FattestShelf:
            w.string("fattest_shelf");
            w.key("path");
            w.string(headline.path);
            w.key("bytes");
            w.unsigned_integer(headline.bytes);
            break;
        case Kind::Quiet:
            w.string("quiet");
            break;
        case Kind::DropZone:
            w.string("drop_zone");
            break;
    }
    w.end_object();
    return {};
}
