#include "base/fsops/whole_copy.hpp"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/fsops/io.hpp"
#include "base/unique_fd.hpp"

namespace zorvin::fsops::detail {
namespace {

using zorvin::detail::retry_on_eintr;

// Bytes [offset, end) of `from` to the same offsets of `to`.
int copy_run(int from_fd, int to_fd, off_t offset, off_t end) {
    bool by_kernel = true;
    while (offset < end) {
        const auto want = static_cast<std::size_t>(end - offset);
        if (by_kernel) {
            off_t in = offset;
            off_t out = offset;
            const ssize_t got = retry_on_eintr(
                [&] { return ::copy_file_range(from_fd, &in, to_fd, &out, want, 0); });
            if (got > 0) {
                offset += got;
                continue;
            }
            if (got == 0) {
                return 0;  // the source got shorter; the caller's checks tell
            }
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                errno != EBADF) {
                return errno;
            }
            by_kernel = false;  // not between these file systems: copied by hand
        }
        std::array<char, 256 * 1024> buffer;
        const std::size_t chunk = want < buffer.size() ? want : buffer.size();
        const ssize_t got =
            retry_on_eintr([&] { return ::pread(from_fd, buffer.data(), chunk, offset); });
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = retry_on_eintr([&] {
                return ::pwrite(to_fd, buffer.data() + done, static_cast<std::size_t>(got - done),
                                offset + done);
            });
            if (put < 0) {
                return errno;
            }
            done += put;
        }
        offset += got;
    }
    return 0;
}

// The extended attribute names of a file ("a\0b\0"), bounded by the
// kernel's own limit on a list; nothing when the file system has none.
std::string attribute_names(int fd) {
    std::string names(XATTR_LIST_MAX, '\0');
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got <= 0) {
        return {};
    }
    names.resize(static_cast<std::size_t>(got));
    return names;
}

std::optional<std::string> attribute_value(int fd, const char* name) {
    std::string value(XATTR_SIZE_MAX, '\0');
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
}

template <typename Each>
void for_each_attribute(int fd, Each each) {
    const std::string names = attribute_names(fd);
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        const std::string_view view(name);
        at += view.size() + 1;
        if (!view.empty()) {
            each(name);
        }
    }
}

bool has_hole_before_end(int fd, off_t size) {
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    return hole >= 0 && hole < size;
}

// Owner and group (where this process may), the attributes `each_attribute`
// hands to its setter, then the mode with its special bits (after the owner
// and the ACL: both may clear or rewrite mode bits), then the times. What
// the file system refuses is left; the caller compares afterwards.
template <typename EachAttribute>
void give_metadata(int to_fd, uid_t owner, gid_t group, mode_t mode,
                   const std::array<timespec, 2>& times, EachAttribute each_attribute) {
    (void)::fchown(to_fd, owner, group);
    each_attribute([&](const char* name, const std::string& value) {
        (void)::fsetxattr(to_fd, name, value.data(), value.size(), 0);
    });
    (void)::fchmod(to_fd, mode & 07777);
    (void)::futimens(to_fd, times.data());
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

int copy_content_keeping_holes(int from_fd, const struct stat& from, int to_fd) {
    const off_t size = from.st_size;
    for (off_t at = 0; at < size;) {
        const off_t data = ::lseek(from_fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break;  // only a hole is left
            }
            // No hole lookup on this file system: one run to the end.
            if (int failed = copy_run(from_fd, to_fd, at, size)) {
                return failed;
            }
            break;
        }
        off_t hole = ::lseek(from_fd, data, SEEK_HOLE);
        if (hole < 0 || hole > size) {
            hole = size;
        }
        if (int failed = copy_run(from_fd, to_fd, data, hole)) {
            return failed;
        }
        at = hole;
    }
    // The length, a trailing hole included; where the target cannot hold a
    // hole the file system writes the zeros itself. Some FUSE file systems
    // (fusefat) refuse truncation: a last zero byte written makes the length.
    struct stat copied {};
    if (::fstat(to_fd, &copied) != 0) {
        return errno;
    }
    if (copied.st_size >= size) {
        return 0;
    }
    if (retry_on_eintr([&] { return ::ftruncate(to_fd, size); }) == 0) {
        return 0;
    }
    const char zero = 0;
    if (retry_on_eintr([&] { return ::pwrite(to_fd, &zero, 1, size - 1); }) != 1) {
        return errno;
    }
    return 0;
}

FileMetadata read_metadata(int fd, const struct stat& status) {
    FileMetadata m;
    m.owner = status.st_uid;
    m.group = status.st_gid;
    m.mode = status.st_mode & 07777;
    m.modified = status.st_mtim;
    std::size_t kept = 0;
    for_each_attribute(fd, [&](const char* name) {
        auto value = attribute_value(fd, name);
        if (value && kept + value->size() <= kMaxKeptAttributeBytes) {
            kept += value->size();
            m.attributes.push_back({name, std::move(*value)});
        }
    });
    return m;
}

void copy_metadata(int from_fd, const struct stat& from, int to_fd) {
    // Attributes one at a time, however many the source has.
    give_metadata(to_fd, from.st_uid, from.st_gid, from.st_mode, {from.st_atim, from.st_mtim},
                  [&](const auto& set) {
                      for_each_attribute(from_fd, [&](const char* name) {
                          if (auto value = attribute_value(from_fd, name)) {
                              set(name, *value);
                          }
                      });
                  });
}

void apply_metadata(int to_fd, const FileMetadata& m) {
    give_metadata(to_fd, m.owner, m.group, m.mode, {timespec{0, UTIME_OMIT}, m.modified},
                  [&](const auto& set) {
                      for (const ExtendedAttribute& attribute : m.attributes) {
                          set(attribute.name.c_str(), attribute.value);
                      }
                  });
}

std::expected<CopyAt, FsError> whole_copy_to_temp(const OpenedFile& source,
                                                  const std::filesystem::path& from,
                                                  const std::filesystem::path& target, int dir,
                                                  const std::string& target_name) {
    const auto failure = [&](const char* step, int errnum) {
        return std::unexpected(FsError(kind_for(errnum), step, from, errnum, target));
    };
    auto temp = create_temp_at(dir, target, target_name, 0600);
    if (!temp) {
        return failure("copy", temp.error().errnum());
    }
    RemoveUnlessKept cleanup{dir, temp->name};
    if (int failed = copy_content_keeping_holes(source.fd(), source.status(), temp->fd.get())) {
        return failure("copy", failed);
    }
    copy_metadata(source.fd(), source.status(), temp->fd.get());
    if (int failed = sync_fd(temp->fd.get())) {
        return failure("sync copy", failed);
    }
    struct stat status {};
    if (::fstat(temp->fd.get(), &status) != 0) {
        return failure("copy", errno);
    }
    if (int failed = temp->fd.reset()) {
        return failure("close copy", failed);
    }
    cleanup.keep();
    return CopyAt{std::move(temp->name), status};
}

std::vector<std::string> not_kept(int from_fd, const struct stat& from, int to_fd) {
    std::vector<std::string> missing;
    struct stat to {};
    if (::fstat(to_fd, &to) != 0) {
        return {"status"};
    }
    if (to.st_uid != from.st_uid || to.st_gid != from.st_gid) {
        missing.push_back("owner " + std::to_string(from.st_uid) + ":" +
                          std::to_string(from.st_gid));
    }
    if ((to.st_mode & 07777) != (from.st_mode & 07777)) {
        missing.push_back("mode " + octal(from.st_mode));
    }
    for_each_attribute(from_fd, [&](const char* name) {
        const auto want = attribute_value(from_fd, name);
        if (want && attribute_value(to_fd, name) != want) {
            missing.push_back(std::string("extended attribute ") + name);
        }
    });
    // FAT keeps modification times to two seconds: a difference within that
    // is the file system's rounding, not a lost time.
    const auto apart = to.st_mtim.tv_sec - from.st_mtim.tv_sec;
    if (apart > 1 || apart < -1) {
        missing.push_back("modification time");
    }
    if (has_hole_before_end(from_fd, from.st_size) && !has_hole_before_end(to_fd, to.st_size)) {
        missing.push_back("holes");
    }
    return missing;
}

}  // namespace zorvin::fsops::detail

namespace zorvin::fsops {

std::expected<std::vector<std::string>, FsError> not_kept_in_copy(
    const OpenedFile& original, const std::filesystem::path& copy) {
    auto opened = open_regular_no_links(copy);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    return detail::not_kept(original.fd(), original.status(), opened->fd());
}

}  // namespace zorvin::fsops
