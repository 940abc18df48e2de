#include "scan/duplicate/member_status.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace zorvin::duplicate::detail {

MemberStatus::~MemberStatus() {
    for (const Folder& folder : folders_) {
        if (folder.fd >= 0) {
            ::close(folder.fd);
        }
    }
}

std::expected<platform::FileFacts, int> MemberStatus::of(const std::string& native) {
    std::size_t slash = native.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == native.size()) {
        return platform::file_facts_at(AT_FDCWD, native.c_str());
    }
    const std::string_view folder(native.data(), slash);
    ++clock_;
    auto seen = std::ranges::find_if(
        folders_, [&](const Folder& known) { return known.used != 0 && known.path == folder; });
    if (seen == folders_.end()) {
        // The slot asked for longest ago (or a free one) takes this folder.
        Folder& slot = *std::ranges::min_element(folders_, {}, &Folder::used);
        if (slot.fd >= 0) {
            ::close(slot.fd);
        }
        slot.path.assign(folder);
        slot.fd = -1;
        slot.used = clock_;
        return platform::file_facts_at(AT_FDCWD, native.c_str());
    }
    seen->used = clock_;
    if (seen->fd < 0) {
        // O_PATH: looking a name up needs only search permission, as the
        // status call by path does.
        seen->fd = ::open(seen->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (seen->fd < 0) {
            return platform::file_facts_at(AT_FDCWD, native.c_str());
        }
    }
    return platform::file_facts_at(seen->fd, native.c_str() + slash + 1);
}

}  // namespace zorvin::duplicate::detail
