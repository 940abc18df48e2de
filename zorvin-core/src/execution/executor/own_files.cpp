#include "execution/executor/own_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "execution/executor/path_checks.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"

namespace zorvin::executor::detail {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) {
    return paths::display(p);
}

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
                              {"journal lock", JournalLock::lock_path_for(journal)}}) {
        out.push_back({what, path, place_of(path)});
    }
    return out;
}

// Whether `folder` (a real path) holds `path`, judged on the real path of
// the file's folder; folders already judged are remembered, since a plan
// moves many files of one folder.
class InsideFolder {
  public:
    explicit InsideFolder(const fs::path& folder) {
        std::error_code ec;
        fs::path real = fs::canonical(folder, ec);
        if (!ec) {
            folder_ = real.native();
        }
    }

    bool holds(const fs::path& path) {
        if (folder_.empty()) {
            return false;
        }
        const std::string parent = path.parent_path().native();
        if (auto known = judged_.find(parent); known != judged_.end()) {
            return known->second;
        }
        std::error_code ec;
        const std::string real = fs::canonical(path.parent_path(), ec).native();
        const bool inside =
            !ec && (real == folder_ || (real.starts_with(folder_) &&
                                        (folder_.ends_with('/') || real[folder_.size()] == '/')));
        judged_.emplace(parent, inside);
        return inside;
    }

  private:
    std::string folder_;  // empty: no folder, or it cannot be resolved
    std::unordered_map<std::string, bool> judged_;
};

}  // namespace

std::expected<void, ExecutionError> check_plan_paths(const plan::ActionPlan& plan) {
    for (const auto& action : plan.actions) {
        const auto refuse = [&](std::string_view field, const fs::path& path, std::string why) {
            return std::unexpected(ExecutionError::io("action " + action.action_id + ": " +
                                                      std::string(field) + " " + shown(path) + " " +
                                                      why));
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
                        std::string(record.what) + " path " + shown(record.path) +
                        " names the plan's " + std::string(role) + " " + shown(*path)));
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
        return std::unexpected(ExecutionError::journal("journal path " + shown(journal) +
                                                       " holds something that is not a journal (" +
                                                       read.error().text + ")"));
    }
    return {};
}

void add_own_file_issues(SimulationResult& simulation, const plan::ActionPlan& plan,
                         const OwnFiles& own, const fs::path& key_file, const fs::path& journal,
                         const fs::path& receipts) {
    std::vector<std::pair<dev_t, ino_t>> files;
    for (const fs::path& path :
         {key_file, journal, receipts, fs::path(JournalLock::lock_path_for(journal))}) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            files.emplace_back(info.st_dev, info.st_ino);
        }
    }
    InsideFolder app_data(own.app_data_dir);
    for (const auto& action : plan.actions) {
        struct stat info {};
        const bool own_file =
            ::lstat(action.source_path.c_str(), &info) == 0 &&
            std::ranges::find(files, std::pair{info.st_dev, info.st_ino}) != files.end();
        if (own_file || app_data.holds(action.source_path)) {
            simulation.issues.emplace_back(
                issue::SacredPathViolation{action.action_id, action.source_path});
            simulation.would_succeed = false;
        }
    }
}

}  // namespace zorvin::executor::detail
