// Collision-free move targets: the one naming rule of every planner that
// proposes moves. A target is free on disk (nothing at it, tested with lstat,
// so a dangling link counts as taken) and not yet promised to another move of
// the same plan. Nothing is created; names are only chosen.
//
// The caller owns the reserved set for the generation of one plan and passes
// it to every call; it is never stored, so a later plan relies on the disk
// check alone. Whether a target is still free when the plan runs is the
// executor's concern. Pure apart from the lstat calls; safe from any thread
// with its own reserved set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>

namespace zorvin::plan_targets {

// Targets promised so far in one plan, compared component by component
// ("a//b" is "a/b"), each test a hash lookup.
class ReservedTargets {
  public:
    // True when `target` was not reserved before; it is now.
    bool insert(const std::filesystem::path& target);
    bool contains(const std::filesystem::path& target) const;
    std::size_t size() const { return keys_.size(); }

  private:
    std::unordered_set<std::string> keys_;
};

// The first free, unreserved one of: `folder`/`file_name`; stem_tag.ext; then
// stem_tag_1.ext ... stem_tag_9999.ext (stem and extension split at the last
// "." of the name; ".bashrc" is all stem; "notes." keeps a lone "."; a stem
// that is empty or not UTF-8 becomes "file"). The chosen target is added to
// `reserved`. When all are taken, stem_tag_x.ext is returned unchecked and
// not reserved. Never fails: a candidate whose status cannot be read is free.
std::filesystem::path unique_move_target(const std::filesystem::path& folder,
                                         const std::filesystem::path& file_name, std::uint64_t tag,
                                         ReservedTargets& reserved);

}  // namespace zorvin::plan_targets
