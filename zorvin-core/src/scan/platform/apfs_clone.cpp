// Linux stand-in for the APFS clone probe. Linux file systems that share
// blocks (btrfs, XFS reflinks) expose no identity of a clone family, so no
// file is ever reported as a clone and every copy counts as reclaimable.
#include "zorvin/scan/apfs_clone.hpp"

namespace zorvin::apfs_clone {

std::optional<CloneIdentity> clone_identity(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace zorvin::apfs_clone
