#include "execution/executor/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "base/unique_fd.hpp"
#include "execution/executor/path_checks.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin::executor::detail {
namespace {

namespace fs = std::filesystem;

// The file a path names: the entry itself when there is one (a link there
// is not followed), else its nearest existing folder and the rest of the
// path below it, which is where it would appear.
struct Place {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string rest;  // empty: the entry itself

    friend bool operator==(const Place&, const Place&) = default;
};

std::optional<Place> place_of(const fs::path& path) {
    struct stat info {};
    fs::path at = path;
    fs::path rest;
    for (int (*status)(const char*, struct stat*) = ::lstat;; status = ::stat) {
        if (status(at.c_str(), &info) == 0) {
            return Place{info.st_dev, info.st_ino, rest.lexically_normal().native()};
        }
        if (errno != ENOENT || !at.has_relative_path() || at == ".") {
            return std::nullopt;
        }
        rest = at.filename() / rest;
        at = at.has_parent_path() ? at.parent_path() : fs::path(".");
    }
}

struct Named {
    std::string_view what;
    fs::path path;
    std::optional<Place> place;
};

std::vector<Named> record_places(const fs::path& journal, const fs::path& receipts) {
    std::vector<Named> out;
    for (auto [what, path] : {std::pair<std::string_view, fs::path>{"journal", journal},
                              {"receipts", receipts},
                              {"journal lock", JournalLock::lock_path_for(journal)},
                              {"journal log", journal_log_path(journal)}}) {
        out.push_back({what, path, place_of(path)});
    }
    return out;
}

// Whether `folder` holds `path`, judged by device and inode: the folder of
// `path`, resolved, and each of its real parents ("..", up to the root) are
// compared with the identities of the folder and of every folder below it,
// so a bind mount or a second mount of the folder or of any folder in it
// (whose ".." leads out of the folder), a link to it or into it, or another
// spelling of it is still the folder. Each folder's verdict is remembered,
// by path and by identity, since a plan moves many files of one folder.
class InsideFolder {
  public:
    explicit InsideFolder(const fs::path& folder) {
        struct stat info {};
        if (!folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            folder_ = Id{info.st_dev, info.st_ino};
            by_id_.emplace(*folder_, true);
            note_folders_below(folder);
        }
    }

    bool holds(const fs::path& path) {
        if (!folder_) {
            return false;
        }
        const fs::path dir = path.parent_path();
        if (auto known = by_path_.find(dir.native()); known != by_path_.end()) {
            return known->second;
        }
        const bool inside = judge(dir);
        by_path_.emplace(dir.native(), inside);
        return inside;
    }

  private:
    // The data folder holds the application's records in a few folders; a
    // bound walk (no link followed) keeps a huge or looping tree harmless.
    static constexpr std::size_t kMaxFoldersBelow = 65536;

    void note_folders_below(const fs::path& folder) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            ec);
        for (std::size_t seen = 0; !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            struct stat info {};
            if (it->is_directory(ec) && !it->is_symlink(ec) &&
                ::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                by_id_.emplace(Id{info.st_dev, info.st_ino}, true);
                if (++seen == kMaxFoldersBelow) {
                    break;
                }
            }
        }
    }

    using Id = std::pair<dev_t, ino_t>;
    struct IdHash {
        std::size_t operator()(const Id& id) const {
            return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.first) * 1'000'003u ^
                                              static_cast<std::uint64_t>(id.second));
        }
    };
    static constexpr int kMaxDepth = 4096;  // PATH_MAX / 2: every folder at least "a/"

    bool judge(const fs::path& dir) {
        zorvin::detail::UniqueFd at{::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        std::vector<Id> walked;
        bool inside = false;
        for (int depth = 0; at.valid() && depth < kMaxDepth; ++depth) {
            struct stat info {};
            if (::fstat(at.get(), &info) != 0) {
                break;
            }
            const Id id{info.st_dev, info.st_ino};
            if (auto known = by_id_.find(id); known != by_id_.end()) {
                inside = known->second;
                break;
            }
            if (!walked.empty() && walked.back() == id) {
                break;  // the root is its own parent
            }
            walked.push_back(id);
            if (id == *folder_) {
                inside = true;
                break;
            }
            at = zorvin::detail::UniqueFd{
                ::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)};
        }
        // Every folder walked lies inside the folder exactly when the walk
        // reached it.
        for (const Id& id : walked) {
            by_id_.emplace(id, inside);
        }
        return inside;
    }

    std::optional<Id> folder_;  // none: no folder, or not there
    std::unordered_map<std::string, bool> by_path_;
    std::unordered_map<Id, bool, IdHash> by_id_;
};

}  // namespace

std::expected<void, ExecutionError> check_plan_paths(const plan::ActionPlan& plan) {
    for (const auto& action : plan.actions) {
        const auto refuse = [&](std::string_view field, const fs::path& path, std::string why) {
            return std::unexpected(ExecutionError::io("action " + action.action_id + ": " +
                                                      std::string(field) + " " +
                                                      paths::display(path) + " " + why));
        };
        if (auto why = unusable_path(action.source_path)) {
            return refuse("source", action.source_path, *why);
        }
        if (action.target_path) {
            if (auto why = unusable_path(*action.target_path)) {
                return refuse("target", *action.target_path, *why);
            }
        }
    }
    return {};
}

std::expected<void, ExecutionError> check_record_paths(const plan::ActionPlan& plan,
                                                       const fs::path& journal,
                                                       const fs::path& receipts) {
    const std::vector<Named> records = record_places(journal, receipts);
    for (const auto& action : plan.actions) {
        for (auto [role, path] :
             {std::pair<std::string_view, const fs::path*>{"source", &action.source_path},
              {"target", action.target_path ? &*action.target_path : nullptr}}) {
            if (path == nullptr) {
                continue;
            }
            const auto place = place_of(*path);
            if (!place) {
                continue;
            }
            for (const Named& record : records) {
                if (record.place == place) {
                    return std::unexpected(ExecutionError::journal(
                        std::string(record.what) + " path " + paths::display(record.path) +
                        " names the plan's " + std::string(role) + " " + paths::display(*path)));
                }
            }
        }
    }
    return {};
}

std::expected<void, ExecutionError> check_existing_journal(const fs::path& journal) {
    if (!fsops::exists_no_follow(journal)) {
        return {};
    }
    if (auto read = read_journal(journal); !read) {
        return std::unexpected(ExecutionError::journal("journal path " + paths::display(journal) +
                                                       " holds something that is not a journal (" +
                                                       read.error().message() + ")"));
    }
    // The record of an earlier run: replacing it would leave what that run
    // moved with nothing to undo it by.
    return std::unexpected(
        ExecutionError::journal("journal already exists: " + paths::display(journal)));
}

void add_own_file_issues(SimulationResult& simulation, const plan::ActionPlan& plan,
                         const OwnFiles& own, const fs::path& key_file, const fs::path& journal,
                         const fs::path& receipts) {
    std::vector<std::pair<dev_t, ino_t>> files;
    for (const fs::path& path :
         {key_file, journal, receipts, fs::path(JournalLock::lock_path_for(journal)),
          journal_log_path(journal)}) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            files.emplace_back(info.st_dev, info.st_ino);
        }
    }
    InsideFolder app_data(own.app_data_dir);
    // What a step changes: every source, and the target a Hardlink action
    // replaces by a link.
    const auto own_file = [&](const fs::path& path) {
        struct stat info {};
        return (::lstat(path.c_str(), &info) == 0 &&
                std::ranges::find(files, std::pair{info.st_dev, info.st_ino}) != files.end()) ||
               app_data.holds(path);
    };
    for (const auto& action : plan.actions) {
        const bool replaced_target = action.action_type == plan::ActionType::Hardlink &&
                                     action.target_path && own_file(*action.target_path);
        if (own_file(action.source_path) || replaced_target) {
            simulation.issues.emplace_back(issue::SacredPathViolation{
                action.action_id, replaced_target && !own_file(action.source_path)
                                      ? *action.target_path
                                      : action.source_path});
            simulation.would_succeed = false;
        }
    }
}

}  // namespace zorvin::executor::detail
