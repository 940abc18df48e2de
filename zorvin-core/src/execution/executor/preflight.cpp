// The read-only checks between the approval and the first change on disk:
// destinations, the dry run, free space.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "execution/executor/path_checks.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::executor {
namespace {

namespace fs = std::filesystem;

bool is_pure(const plan::ActionPlan& plan, plan::ActionType type) {
    return !plan.actions.empty() &&
           std::all_of(plan.actions.begin(), plan.actions.end(),
                       [&](const plan::PlannedAction& a) { return a.action_type == type; });
}

bool has_dot_dot(const fs::path& p) {
    return std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

// Walks up from `start` while nothing is there (links followed) and a parent
// exists.
fs::path nearest_existing(const fs::path& start) {
    fs::path current = start;
    while (!detail::exists_following_links(current)) {
        auto up = paths::parent(current);
        if (!up) {
            break;
        }
        current = *up;
    }
    return current;
}

fs::path parent_or_self(const fs::path& p) {
    auto up = paths::parent(p);
    return up ? *up : p;
}

bool under(const fs::path& p, const fs::path& root) {
    return paths::equal(p, root) || paths::starts_with(p, root);
}

bool under_root_on_disk(const fs::path& target, const fs::path& canonical_root) {
    std::optional<fs::path> current = target;
    while (current) {
        std::error_code ec;
        const fs::path resolved = fs::canonical(*current, ec);
        if (!ec) {
            return under(resolved, canonical_root);
        }
        current = paths::parent(*current);
    }
    return false;
}

// The folder whose file system receives the plan's bytes: the nearest
// existing ancestor of the first target. None when the plan has no target or
// is made only of Hardlink actions.
std::optional<fs::path> space_directory(const plan::ActionPlan& plan) {
    if (is_pure(plan, plan::ActionType::Hardlink)) {
        return std::nullopt;
    }
    for (const auto& action : plan.actions) {
        if (action.target_path) {
            return nearest_existing(parent_or_self(*action.target_path));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> lexical_normalize(const fs::path& path) {
    bool rooted = false;
    std::vector<std::string> names;
    for (const auto& component : path) {
        const std::string& text = component.native();
        if (component.has_root_directory() && text == "/") {
            rooted = true;
            names.clear();
            continue;
        }
        if (text.empty() || text == ".") {
            continue;
        }
        if (text == "..") {
            if (names.empty()) {
                return std::nullopt;
            }
            names.pop_back();
            continue;
        }
        if (text.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        names.push_back(text);
    }
    fs::path out = rooted ? fs::path("/") : fs::path();
    for (const auto& name : names) {
        out /= name;
    }
    return out;
}

namespace {

// The tree a plan works in: its root as written, normalised, and as the file
// system resolves it. A plan takes files from this tree and puts them into
// it, whatever its kind; its root is covered by its checksum, so neither a
// hand edit of the root nor one of an action gets past the approval unsealed.
class PlanTree {
  public:
    explicit PlanTree(const fs::path& root)
        : shown_(paths::display(root)), lexical_(lexical_normalize(root)) {
        std::error_code ec;
        fs::path resolved = fs::canonical(root, ec);
        if (!ec) {
            canonical_ = std::move(resolved);
        }
    }

    // A path that is relative, climbs with "..", does not normalise, or lies
    // outside the root both as written and as the file system resolves its
    // nearest existing folder, is outside. A root that is not an absolute
    // folder holds nothing.
    bool holds(const fs::path& p) const {
        if (!lexical_ || !lexical_->is_absolute()) {
            return false;
        }
        const auto normalized = lexical_normalize(p);
        if (!p.is_absolute() || has_dot_dot(p) || !normalized) {
            return false;
        }
        return under(*normalized, *lexical_) || (canonical_ && under_root_on_disk(p, *canonical_));
    }

    const std::string& shown() const { return shown_; }

  private:
    std::string shown_;
    std::optional<fs::path> lexical_;
    std::optional<fs::path> canonical_;
};

}  // namespace

std::expected<void, ExecutionError> check_destinations(const plan::ActionPlan& plan) {
    const PlanTree tree(plan.volume_root);
    for (const auto& action : plan.actions) {
        if (!tree.holds(action.source_path)) {
            return std::unexpected(ExecutionError::source_outside_root(
                paths::display(action.source_path), tree.shown()));
        }
        // Actions without a target are left to the simulation.
        if (action.target_path && !tree.holds(*action.target_path)) {
            return std::unexpected(ExecutionError::destination_outside_root(
                paths::display(*action.target_path), tree.shown()));
        }
    }
    return {};
}

std::uint64_t estimate_plan_bytes(std::span<const plan::PlannedAction> actions) {
    const bool only_hardlinks = std::all_of(
        actions.begin(), actions.end(),
        [](const plan::PlannedAction& a) { return a.action_type == plan::ActionType::Hardlink; });
    if (actions.empty() || only_hardlinks) {
        return 0;
    }
    std::uint64_t total = 0;
    for (const auto& action : actions) {
        struct stat info {};
        if (::stat(action.source_path.c_str(), &info) == 0) {
            total += static_cast<std::uint64_t>(info.st_size);
        }
    }
    return total;
}

SimulationResult simulate_plan(const plan::ActionPlan& plan, const policy::SacredPathConfig& sacred,
                               FileOps& ops) {
    SimulationResult result;
    result.plan_id = plan.plan_id;
    auto& issues = result.issues;
    std::map<std::string, std::string> targets_by_lower;

    for (const auto& action : plan.actions) {
        const std::string& id = action.action_id;
        const auto type = action.action_type;
        const bool supported = type == plan::ActionType::Move ||
                               type == plan::ActionType::Hardlink ||
                               type == plan::ActionType::Quarantine;
        if (!supported || !action.filesystem_compatible) {
            issues.push_back(issue::UnsupportedOperation{id, type, plan.filesystem_type});
        }
        if (policy::is_sacred_path(action.source_path, sacred)) {
            issues.push_back(issue::SacredPathViolation{id, action.source_path});
        }
        struct stat source_info {};
        const bool source_readable = ::stat(action.source_path.c_str(), &source_info) == 0;
        if (!source_readable) {
            issues.push_back(issue::SourceMissing{id, action.source_path});
        }
        if (!action.target_path) {
            issues.push_back(issue::MissingTarget{id});
            continue;
        }
        const fs::path& target = *action.target_path;
        if (policy::is_sacred_path(target, sacred)) {
            issues.push_back(issue::SacredPathViolation{id, target});
        }
        if (type == plan::ActionType::Hardlink) {
            struct stat target_info {};
            if (::stat(target.c_str(), &target_info) != 0) {
                issues.push_back(issue::SourceMissing{id, target});
                continue;
            }
            if (source_readable && source_info.st_dev != target_info.st_dev) {
                issues.push_back(issue::UnsupportedOperation{
                    id, type,
                    "cross-device hardlink refused (src_dev=" + std::to_string(source_info.st_dev) +
                        " tgt_dev=" + std::to_string(target_info.st_dev) + ")"});
            }
            continue;
        }
        // Any entry at the target counts, a dangling link included: the move
        // must never replace one.
        if (fsops::exists_no_follow(target)) {
            issues.push_back(issue::PathCollision{id, target});
        }
        const std::string target_text = paths::display(target);
        auto [slot, inserted] =
            targets_by_lower.try_emplace(text::to_lower(target_text), target_text);
        if (!inserted) {
            if (slot->second != target_text) {
                issues.push_back(issue::CaseConflict{id, slot->second, target_text});
            }
            slot->second = target_text;
        }
        const fs::path start = parent_or_self(target);
        const fs::path ancestor = nearest_existing(start);
        struct stat ancestor_info {};
        if (::stat(ancestor.c_str(), &ancestor_info) != 0) {
            issues.push_back(issue::MissingParent{id, start});
        } else if ((ancestor_info.st_mode & 0222) == 0) {
            issues.push_back(issue::ParentNotWritable{id, ancestor});
        }
    }

    if (const auto dir = space_directory(plan)) {
        const std::uint64_t needed = estimate_plan_bytes(plan.actions);
        if (needed > 0) {
            if (auto available = ops.available_space(*dir); available && *available < needed) {
                issues.push_back(issue::InsufficientSpace{needed, *available});
            }
        }
    }
    result.would_succeed = issues.empty();
    return result;
}

std::expected<void, ExecutionError> check_free_space(const plan::ActionPlan& plan, FileOps& ops) {
    const auto dir = space_directory(plan);
    if (!dir) {
        return {};
    }
    const std::uint64_t needed = estimate_plan_bytes(plan.actions);
    if (needed == 0) {
        return {};
    }
    auto available = ops.available_space(*dir);
    if (!available) {
        return std::unexpected(ExecutionError::io("cannot check available space on " +
                                                  paths::display(*dir) + ": " +
                                                  os_error::describe(available.error())));
    }
    if (*available < needed) {
        return std::unexpected(ExecutionError::disk_full(needed, *available));
    }
    return {};
}

}  // namespace zorvin::executor
