// Many paths looked up at once: the paths of each folder together, the
// folder walked to once for them, stretches of them side by side.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <unordered_map>

#include "base/fsops/io.hpp"
#include "base/fsops/no_links.hpp"
#include "base/fsops/sys.hpp"
#include "base/position_index.hpp"
#include "base/unique_fd.hpp"
#include "zorvin/base/fsops.hpp"

namespace zorvin::fsops {
namespace {

namespace fs = std::filesystem;
using zorvin::detail::retry_on_eintr;
using zorvin::detail::UniqueFd;

// The paths of one stretch looked up side by side.
constexpr std::size_t kStatStretch = 4096;

// The paths in folder order. Read as text, with no path parsed for each: the
// folder is the text up to the last slash, that slash included (shared
// text, shared folder), the name what follows it. The paths of each folder
// are put together, the folders in the order first met, by a table of
// folders rather than by sorting, which would compare long folder texts many
// times a path.
struct ByFolder {
    std::vector<std::string_view> folders;  // each path's
    std::vector<std::size_t> folder_of;     // each path's folder's number
    std::vector<std::size_t> order;         // the paths' numbers, folder by folder
};

ByFolder by_folder(std::span<const std::string_view> paths) {
    ByFolder by{std::vector<std::string_view>(paths.size()), std::vector<std::size_t>(paths.size()),
                std::vector<std::size_t>(paths.size())};
    std::unordered_map<std::string_view, std::size_t> folder_index;
    std::vector<std::size_t> folder_sizes;
    // The folders of the last few paths, tried before the table: paths asked
    // for together mostly share a folder with one of them (a file and its
    // copy elsewhere, one after the other).
    using Seen = std::pair<std::string_view, std::size_t>;
    std::array<Seen, 4> recent{};
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::size_t cut = paths[i].rfind('/');
        const std::string_view folder =
            cut == std::string_view::npos ? std::string_view() : paths[i].substr(0, cut + 1);
        by.folders[i] = folder;
        const auto filled = std::span(recent).first(std::min(replaced, recent.size()));
        const auto seen = std::ranges::find(filled, folder, &Seen::first);
        std::size_t number = 0;
        if (seen != filled.end()) {
            number = seen->second;
        } else {
            const auto [slot, added] = folder_index.try_emplace(folder, folder_sizes.size());
            if (added)
                folder_sizes.push_back(0);
            number = slot->second;
            recent[replaced++ % recent.size()] = {folder, number};
        }
        by.folder_of[i] = number;
        folder_sizes[number] += 1;
    }
    std::vector<std::size_t> next(folder_sizes.size());
    for (std::size_t f = 1; f < next.size(); ++f)
        next[f] = next[f - 1] + folder_sizes[f - 1];
    for (std::size_t i = 0; i < paths.size(); ++i)
        by.order[next[by.folder_of[i]]++] = i;
    return by;
}

using Folder = std::expected<UniqueFd, FsError>;

// The status of `path` in its folder `dir` (or the folder's failure), as
// status_no_links tells it.
std::expected<struct stat, FsError> status_in(const Folder& dir, std::string_view folder,
                                              std::string_view path) {
    const std::string name(path.substr(folder.size()));
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return std::unexpected(FsError(detail::kind_for(EINVAL), "stat", fs::path(path), EINVAL));
    if (!dir) {
        if (dir.error().kind() == FsErrorKind::ThroughLink)
            return std::unexpected(FsError(FsErrorKind::ThroughLink, "stat", dir.error().path(),
                                           ELOOP, fs::path(path)));
        return std::unexpected(dir.error());
    }
    struct stat info {};
    if (sys::fstatat(dir->get(), name.c_str(), &info) != 0)
        return std::unexpected(FsError(detail::kind_for(errno), "stat", fs::path(path), errno));
    return info;
}

// Calls `look(dir, folder, numbers)` for the paths of each folder, its
// descriptor walked to once (one held at a time in a stretch). Many paths
// are looked up in stretches side by side, each stretch walking its own
// folders (a folder split between two is walked twice); with an interposer
// all stay on this thread.
template <class Look>
void each_folder(std::span<const std::string_view> paths, const Look& look) {
    const ByFolder by = by_folder(paths);
    const auto look_up = [&](std::size_t first, std::size_t last) {
        for (std::size_t begin = first; begin < last;) {
            std::size_t end = begin + 1;
            while (end < last && by.folder_of[by.order[end]] == by.folder_of[by.order[begin]])
                ++end;
            const Folder dir =
                detail::open_parent_no_links(fs::path(paths[by.order[begin]]), "stat");
            look(dir, by.folders[by.order[begin]],
                 std::span<const std::size_t>(by.order).subspan(begin, end - begin));
            begin = end;
        }
    };
    if (sys::interposed() || by.order.size() < 2 * kStatStretch) {
        look_up(0, by.order.size());
    } else {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, by.order.size(), kStatStretch),
            [&](const tbb::blocked_range<std::size_t>& r) { look_up(r.begin(), r.end()); });
    }
}

// A folder of this many paths asked for or more is listed: reading its
// names costs a small part of looking each one up.
constexpr std::size_t kLeastNamesListed = 16;
// The listing stops after this many names for each one asked for; those
// not met by then are looked up one by one.
constexpr std::size_t kListedPerAsked = 32;

// The name asked for at a position.
struct NameAt {
    std::span<const std::string_view> names;
    std::string_view operator()(std::size_t i) const { return names[i]; }
};

// Which of `names` the folder `dir` lists, read until each is met or the
// listing is as long as kListedPerAsked names for each (none when it cannot
// be read).
std::vector<char> listed(int dir, std::span<const std::string_view> names) {
    std::vector<char> met(names.size(), 0);
    const UniqueFd fd(retry_on_eintr([&] {
        return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    if (!fd.valid())
        return met;
    // A name asked for twice is met at its first place.
    std::vector<std::uint32_t> first_of;
    const PositionIndex<NameAt> wanted(names.size(), NameAt{names}, &first_of);
    std::size_t left = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        left += first_of[i] == i ? 1 : 0;
    std::size_t budget = kListedPerAsked * names.size();
    alignas(struct dirent64) std::array<char, 32 * 1024> buffer;
    while (left > 0 && budget > 0) {
        const ssize_t got =
            retry_on_eintr([&] { return ::getdents64(fd.get(), buffer.data(), buffer.size()); });
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            budget -= budget > 0 ? 1 : 0;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (const auto place = wanted.find(name); place && met[*place] == 0) {
                met[*place] = 1;
                --left;
            }
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        met[i] = met[first_of[i]];
    return met;
}

}  // namespace

std::vector<std::expected<struct stat, FsError>> statuses_no_links(
    std::span<const std::string_view> paths) {
    std::vector<std::expected<struct stat, FsError>> statuses(paths.size());
    each_folder(paths, [&](const Folder& dir, std::string_view folder,
                           std::span<const std::size_t> numbers) {
        for (const std::size_t i : numbers)
            statuses[i] = status_in(dir, folder, paths[i]);
    });
    return statuses;
}

std::vector<std::expected<void, FsError>> entries_no_links(
    std::span<const std::string_view> paths) {
    std::vector<std::expected<void, FsError>> entries(paths.size());
    each_folder(paths, [&](const Folder& dir, std::string_view folder,
                           std::span<const std::size_t> numbers) {
        std::vector<char> met;
        if (dir && numbers.size() >= kLeastNamesListed && !sys::interposed()) {
            std::vector<std::string_view> names;
            names.reserve(numbers.size());
            for (const std::size_t i : numbers)
                names.push_back(paths[i].substr(folder.size()));
            met = listed(dir->get(), names);
        }
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            const std::size_t i = numbers[k];
            if (k < met.size() && met[k] != 0)
                continue;
            if (const auto status = status_in(dir, folder, paths[i]); !status)
                entries[i] = std::unexpected(status.error());
        }
    });
    return entries;
}

}  // namespace zorvin::fsops
