#include "zorvin/scan/edge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/unique_fd.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::edge {
namespace {

// Bookmark data opens with "book", four bytes, then "mark". The whole header
// is required: here "book" alone opens ordinary files (a CSV headed book_id).
bool starts_with_magic(std::string_view bytes) {
    if (bytes.starts_with("alis"))
        return true;
    return bytes.size() >= 12 && bytes.starts_with("book") && bytes.substr(8, 4) == "mark";
}

// Non-blocking, so that a named pipe met on the way cannot stall the scan.
std::string first_bytes(const std::filesystem::path& path) {
    const detail::UniqueFd fd(detail::retry_on_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd.valid())
        return {};
    std::array<char, kHeadBytes> buffer{};
    const ssize_t got =
        detail::retry_on_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
    return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : std::string();
}

// Every check after the link test; `head` reads the first bytes when they
// are asked for.
template <typename ReadHead>
bool decide(const std::filesystem::path& path, bool names_a_file, ReadHead&& head,
            const FinderInfoReader& finder_info) {
    const std::optional<std::string> extension = paths::extension(path);
    if (extension && text::is_valid_utf8(*extension) &&
        text::ascii_equal_ignore_case(*extension, "alias"))
        return true;
    if (!names_a_file)
        return false;
    if (starts_with_magic(head()))
        return true;
    const std::optional<std::string> info = finder_info(path);
    return info && info->size() > 7 && info->starts_with("alis");
}

}  // namespace

bool is_macos_alias_file(const std::filesystem::path& path, const FinderInfoReader& finder_info) {
    // A path with a NUL byte names no file: the system calls are skipped as
    // failed, and the name test still applies.
    const bool names_a_file = path.native().find('\0') == std::string::npos;
    struct stat st {};
    if (names_a_file && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return false;
    return decide(
        path, names_a_file, [&] { return first_bytes(path); }, finder_info);
}

bool is_macos_alias_file_with_head(const std::filesystem::path& path, std::string_view head,
                                   const FinderInfoReader& finder_info) {
    const bool names_a_file = path.native().find('\0') == std::string::npos;
    return decide(
        path, names_a_file, [&] { return head.substr(0, kHeadBytes); }, finder_info);
}

}  // namespace zorvin::edge
