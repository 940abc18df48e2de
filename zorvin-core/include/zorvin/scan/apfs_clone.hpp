// Clone families: files that share their data blocks (APFS clones), so that
// removing one of them frees nothing. The exact-duplicate detector leaves
// such siblings out of its reclaimable bytes.
//
// On Linux there is no clone identity to ask for (reflinked extents have no
// id), so the platform probe (src/scan/platform/apfs_clone.cpp) always
// answers none and every copy counts as reclaimable. Code that branches on
// clone identities takes a `CloneProbe`, so tests can hand in identities of
// their own and reach every branch.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zorvin::apfs_clone {

// (device of the file's volume, clone id). Two paths with the same pair share
// their data blocks.
struct CloneIdentity {
    std::uint64_t device = 0;
    std::uint64_t clone_id = 0;

    friend auto operator<=>(const CloneIdentity&, const CloneIdentity&) = default;
};

// The platform's answer for `path` (a final symbolic link not followed):
// an identity only for a file that has a clone id and at least one other
// clone; none otherwise and on every error. Always none on Linux. Never
// fails; safe from any thread.
std::optional<CloneIdentity> clone_identity(const std::filesystem::path& path);

// Where callers get clone identities from: `clone_identity` in production,
// a function of the test's own in tests.
using CloneProbe = std::function<std::optional<CloneIdentity>(const std::filesystem::path&)>;

}  // namespace zorvin::apfs_clone
