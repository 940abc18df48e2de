// Hard-link and clone siblings share their data with the keeper or with each
// other: removing one frees nothing, so they leave the group.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <compare>
#include <cstring>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/saturating.hpp"
#include "scan/duplicate/member_status.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate {
namespace {

constexpr std::size_t kStatusesSideBySideFrom = 512;
constexpr std::size_t kSortedOnPoolFrom = 512;
constexpr std::size_t kStatusesPerTask = 256;

// Whether the path's components are its text cut at each "/": absolute,
// no empty, "." or ".." component and no trailing "/".
bool plain_path(std::string_view path) {
    if (!path.starts_with('/') || path.size() < 2 || path.ends_with('/'))
        return false;
    for (std::size_t begin = 1; begin < path.size();) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        const std::string_view name = path.substr(begin, end - begin);
        if (name.empty() || name == "." || name == "..")
            return false;
        begin = end + 1;
    }
    return true;
}

struct InodeHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
        return std::hash<std::uint64_t>{}(id.first * 0x9e3779b97f4a7c15ULL ^ id.second);
    }
};

// A file's device and inode, which hard links share.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;

std::optional<FileIdentity> identity_of(const std::expected<platform::FileFacts, int>& facts) {
    if (!facts)
        return std::nullopt;
    return FileIdentity{facts->device, facts->inode};
}

// A member with what the path order needs of it found once, and its place
// among the others before they are sorted.
struct Ordered {
    const graph::FileNode* node;
    bool plain;
    std::size_t place = 0;
};

// paths::compare(a, b) < 0. Of two plain paths that is their byte order with
// "/" below every other byte (a component that ends first is the lower, as
// a path that ends first is), found in one pass over their shared bytes
// rather than component by component: a group of thousands of copies is
// sorted by it.
std::size_t shared_bytes(std::string_view x, std::string_view y) {
    const std::size_t n = std::min(x.size(), y.size());
    std::size_t i = 0;
    // Eight bytes at a time: a group's paths share most of their folders.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, x.data() + i, 8);
        std::memcpy(&b, y.data() + i, 8);
        if (a != b) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
            break;
        }
    }
    while (i < n && x[i] == y[i])
        ++i;
    return i;
}

std::strong_ordering path_order(const Ordered& a, const Ordered& b) {
    if (!a.plain || !b.plain)
        return paths::compare(a.node->path, b.node->path);
    const std::string_view x = a.node->path.native();
    const std::string_view y = b.node->path.native();
    const std::size_t at = shared_bytes(x, y);
    if (at == x.size() || at == y.size())
        return x.size() <=> y.size();
    const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return rank(x[at]) <=> rank(y[at]);
}

bool path_before(const Ordered& a, const Ordered& b) {
    return path_order(a, b) < 0;
}

// The path order, ties by place: the order a stable sort by path gives,
// which a sort on the pool, not stable, then gives too.
bool path_then_place_before(const Ordered& a, const Ordered& b) {
    const std::strong_ordering order = path_order(a, b);
    return order != 0 ? order < 0 : a.place < b.place;
}

}  // namespace

CollapseResult collapse_hardlink_siblings(std::span<const graph::FileNode* const> members,
                                          const graph::NodeId& keeper_id,
                                          const apfs_clone::CloneProbe& clones) {
    detail::MemberStatus status;
    return detail::collapse_siblings(members, keeper_id, clones, status);
}

CollapseResult detail::collapse_siblings(std::span<const graph::FileNode* const> members,
                                         const graph::NodeId& keeper_id,
                                         const apfs_clone::CloneProbe& clones,
                                         MemberStatus& status) {
    // The keeper first, then the others by path; each side keeps its order
    // where the rule sees no difference.
    std::vector<Ordered> order;
    order.reserve(members.size());
    for (const graph::FileNode* member : members)
        order.push_back({member, plain_path(member->path.native())});
    const auto others = std::stable_partition(
        order.begin(), order.end(), [&](const Ordered& o) { return o.node->id == keeper_id; });
    // Members often come in path order already (a folder's copies as the
    // walk met them): then one pass tells, and nothing moves. A large group
    // is sorted on the pool.
    if (!std::is_sorted(others, order.end(), path_before)) {
        if (order.size() >= kSortedOnPoolFrom) {
            for (auto it = others; it != order.end(); ++it)
                it->place = std::size_t(it - others);
            tbb::parallel_sort(others, order.end(), path_then_place_before);
        } else {
            std::stable_sort(others, order.end(), path_before);
        }
    }

    // A large group's statuses are read side by side on the pool (each task
    // with folder handles of its own, over a run of members in path order)
    // before the one pass that needs them in order; a small one's as it goes.
    // Only the file's identity is kept of each status: a group of a million
    // empty files holds 24 bytes a member, not a whole status.
    std::vector<std::optional<FileIdentity>> statuses;
    if (order.size() >= kStatusesSideBySideFrom) {
        statuses.resize(order.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, order.size(), kStatusesPerTask),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              MemberStatus own;
                              for (std::size_t i = range.begin(); i != range.end(); ++i)
                                  statuses[i] = identity_of(own.of(order[i].node->path.native()));
                          });
    }

    CollapseResult out;
    out.kept.reserve(order.size());
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, InodeHash> inodes;
    inodes.reserve(order.size());
    std::set<apfs_clone::CloneIdentity> families;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const graph::FileNode* member = order[i].node;
        if (auto identity =
                statuses.empty() ? identity_of(status.of(member->path.native())) : statuses[i]) {
            if (!inodes.insert(*identity).second) {
                ++out.hardlink_siblings;
                continue;
            }
        }
        if (auto family = clones(member->path)) {
            if (!families.insert(*family).second) {
                ++out.clone_siblings;
                continue;
            }
        }
        if (member->id != keeper_id) {
            out.reclaimable_bytes = zorvin::saturating::add(out.reclaimable_bytes, member->size);
        }
        out.kept.push_back(member);
    }
    return out;
}

}  // namespace zorvin::duplicate
