// Collision-free move targets: the one naming rule of every planner that
// proposes moves. A target is free on disk (nothing at it, tested with lstat,
// so a dangling link counts as taken) and not yet promised to another move of
// the same plan. Nothing is created; names are only chosen.
//
// The caller owns the reserved set for the generation of one plan and passes
// it to every call; it is never stored, so a later plan relies on the disk
// check alone. Whether a target is still free when the plan runs is the
// executor's concern. Pure apart from the lstat and realpath calls; safe from
// any thread with its own reserved set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zorvin::plan_targets {

// Targets promised so far in one plan. Compared as the executor's simulation
// judges targets: component by component ("a//b" is "a/b") and ignoring case,
// so two targets that differ only in case never both pass. A target that is
// another target's folder, or lies under another target, is taken as well:
// one of the two moves could only fail. Each test is a few hash lookups.
class ReservedTargets {
  public:
    // True when `target` was free of every reserved target as above; it is
    // now reserved.
    bool insert(const std::filesystem::path& target);
    bool contains(const std::filesystem::path& target) const;
    // True when `folder` or a folder above it is a reserved target: nothing
    // can be moved into it.
    bool holds_folder(const std::filesystem::path& folder) const;
    std::size_t size() const { return files_.size(); }

  private:
    std::unordered_set<std::string> files_;    // folded keys of the targets
    std::unordered_set<std::string> folders_;  // folded keys of every folder above one
};

// The first free, unreserved one of: `folder`/`file_name`; stem_tag.ext; then
// stem_tag_1.ext ... stem_tag_9999.ext (stem and extension split at the last
// "." of the name; ".bashrc" is all stem; "notes." keeps a lone "."; a stem
// that is empty or not UTF-8 becomes "file", an extension that is not UTF-8
// is dropped). The chosen target is added to
// `reserved`. When all are taken, stem_tag_x.ext is returned unchecked and
// not reserved. Never fails: a candidate whose status cannot be read is free.
std::filesystem::path unique_move_target(const std::filesystem::path& folder,
                                         const std::filesystem::path& file_name, std::uint64_t tag,
                                         ReservedTargets& reserved);

// Why a planner proposes no move into a folder.
enum class Abstention {
    LinkInFolderChain,  // a folder on the way is a symbolic link: the file would land elsewhere
    InsideQuarantine,   // the folder lies under a quarantine folder
    FolderIsATarget,    // a folder on the way is another move's target
};

struct TargetRefusal {
    Abstention why;
    std::filesystem::path folder;  // the link, or the destination folder
    // "a folder on the way is a link: {}", "destination lies inside the
    // quarantine: {}" or "a folder on the way is another move's target: {}".
    std::string message() const;
};

// The targets of one plan under one destination root. The root is resolved
// once (realpath of its existing part; the rest kept as written), so a root
// reached through a link is named by where it is, and every target lies under
// the resolved root. What each folder is on disk is read once per plan.
class PlanTargets {
  public:
    explicit PlanTargets(const std::filesystem::path& destination_root);

    // The resolved destination root.
    const std::filesystem::path& root() const { return root_; }

    // unique_move_target in `folder` (a folder under root()), unless a
    // component of `folder` is a link (checked with lstat, never followed),
    // a quarantine folder or another move's target: then no target, and why.
    std::expected<std::filesystem::path, TargetRefusal> choose(
        const std::filesystem::path& folder, const std::filesystem::path& file_name,
        std::uint64_t tag);

    // `path` with its folder resolved (realpath once per distinct folder; as
    // written when it cannot be resolved), so a file reached through a link
    // compares equal to the same file named under root().
    std::filesystem::path resolved(const std::filesystem::path& path);

  private:
    enum class FolderState { Missing, Folder, Link };
    FolderState state_of(const std::filesystem::path& prefix);

    std::filesystem::path root_;
    ReservedTargets reserved_;
    std::unordered_map<std::string, FolderState> states_;
    std::unordered_map<std::string, std::filesystem::path> resolved_;
};

}  // namespace zorvin::plan_targets
