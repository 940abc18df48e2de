// Hard-link and clone siblings share their data with the keeper or with each
// other: removing one frees nothing, so they leave the group.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_facts.hpp"
#include "saturating.hpp"
#include "zorvin/duplicate.hpp"
#include "zorvin/paths.hpp"

namespace zorvin::duplicate {
namespace {

// The status of each member in turn. Copies side by side in one folder are
// read through a handle on the folder (opened for the second of them), one
// name looked up each rather than the whole path, which is where a group of
// thousands of copies spent its time; a member in a folder of its own costs
// the one status call by path.
class MemberStatus {
  public:
    MemberStatus() = default;
    MemberStatus(const MemberStatus&) = delete;
    MemberStatus& operator=(const MemberStatus&) = delete;
    ~MemberStatus() { close_folder(); }

    std::expected<platform::FileFacts, int> of(const std::filesystem::path& path) {
        const std::string& native = path.native();
        std::size_t slash = native.rfind('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == native.size()) {
            return platform::file_facts(path);
        }
        std::string_view folder(native.data(), slash);
        if (folder != folder_) {
            close_folder();
            folder_.assign(folder);
            return platform::file_facts(path);
        }
        if (fd_ < 0) {
            // O_PATH: looking a name up needs only search permission, as
            // the status call by path does.
            fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd_ < 0) {
                return platform::file_facts(path);
            }
        }
        return platform::file_facts_at(fd_, native.c_str() + slash + 1);
    }

  private:
    void close_folder() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

    std::string folder_;
    int fd_ = -1;
};

}  // namespace

CollapseResult collapse_hardlink_siblings(std::span<const graph::FileNode* const> members,
                                          const graph::NodeId& keeper_id,
                                          const apfs_clone::CloneProbe& clones) {
    std::vector<const graph::FileNode*> order(members.begin(), members.end());
    std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        bool a_keeper = a->id == keeper_id;
        bool b_keeper = b->id == keeper_id;
        if (a_keeper != b_keeper) {
            return a_keeper;
        }
        return !a_keeper && paths::compare(a->path, b->path) < 0;
    });

    CollapseResult out;
    std::set<std::pair<std::uint64_t, std::uint64_t>> inodes;
    std::set<apfs_clone::CloneIdentity> families;
    MemberStatus status;
    for (const graph::FileNode* member : order) {
        if (auto facts = status.of(member->path)) {
            if (!inodes.insert({facts->device, facts->inode}).second) {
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
