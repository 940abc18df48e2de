#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fsops/no_links.hpp"

namespace zorvin::fsops {

OpenedFile::~OpenedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// Only one spelling of a path is accepted: absolute, no empty, "." or ".."
// component and no NUL, so a caller that judged the text judged the file.
bool is_plain_spelling(const std::string& text) {
    if (text.size() < 2 || text.front() != '/' || text.find('\0') != std::string::npos)
        return false;
    for (std::size_t at = 1; at <= text.size();) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        const std::string_view name(text.data() + at, end - at);
        if (name.empty() || name == "." || name == "..")
            return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

std::expected<OpenedFile, FsError> open_regular_no_links(const std::filesystem::path& path) {
    if (!is_plain_spelling(path.native()))
        return std::unexpected(FsError(FsErrorKind::Io, "open", path, EINVAL));
    struct stat status {};
    auto fd = detail::open_regular_no_links(path, "open", &status);
    if (!fd)
        return std::unexpected(fd.error());
    return OpenedFile(fd->release(), status);
}

}  // namespace zorvin::fsops
