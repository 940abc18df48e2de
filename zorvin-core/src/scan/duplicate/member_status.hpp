// The file-system status of the members of duplicate groups, read one after
// another by the hard-link collapse: the (device, inode) pair is read afresh
// because a file can be replaced or linked after the scan. One object per
// detector run, used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "scan/platform/file_facts.hpp"
#include "zorvin/scan/duplicate.hpp"

namespace zorvin::duplicate::detail {

// A status call by path looks up every folder on the way. Copies side by
// side in one folder, and copies in a few folders that hold the same files
// (a folder and its backups, whose groups follow one another), are read
// through handles on the last few folders seen: a folder gets its handle
// when a second member in it comes, and then costs one name looked up each.
// A member in a folder of its own costs the one status call by path. Paths
// are taken as they are: the handles resolve them as the call by path would
// while the folders stay in place.
class MemberStatus {
  public:
    MemberStatus() = default;
    MemberStatus(const MemberStatus&) = delete;
    MemberStatus& operator=(const MemberStatus&) = delete;
    ~MemberStatus();

    // The status of the path whose text is `native`, a final link not
    // followed, or the errno of the failure.
    std::expected<platform::FileFacts, int> of(const std::string& native);

  private:
    struct Folder {
        std::string path;
        int fd = -1;             // opened for the folder's second member
        std::uint64_t used = 0;  // when last asked for, 0 for a free slot
    };
    std::array<Folder, 4> folders_;
    std::uint64_t clock_ = 0;
};

// collapse_hardlink_siblings reading the members' status through `status`.
CollapseResult collapse_siblings(std::span<const graph::FileNode* const> members,
                                 const graph::NodeId& keeper_id,
                                 const apfs_clone::CloneProbe& clones, MemberStatus& status);

}  // namespace zorvin::duplicate::detail
