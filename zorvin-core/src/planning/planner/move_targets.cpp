// Collision-free move targets: candidates in a fixed order, each tested on
// disk and against the plan's reserved set in one step; the folder chain of a
// plan's targets read without following links.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "zorvin/base/fsops.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/planning/plan_targets.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::plan_targets {
namespace {

// Upper bound of the numbered candidates (stem_tag_1 ... stem_tag_9999).
constexpr unsigned kNumberedCandidates = 9999;

// Free on disk and newly reserved. A candidate that exists on disk is not
// reserved, so the set only ever holds targets this plan will create.
bool take(const std::filesystem::path& candidate, ReservedTargets& reserved) {
    if (fsops::exists_no_follow(candidate))
        return false;
    return reserved.insert(candidate);
}

// The executor's simulation lower-cases target texts to find case conflicts;
// the same folding here keeps every plan clear of them.
std::string folded(const std::filesystem::path& path) {
    return text::to_lower(paths::key(path.native()));
}

// Calls `visit` with every folder above `key` ("/a/b/c" gives "/a", "/a/b");
// stops early when it returns false, and then returns false.
template <class Visit>
bool each_folder_above(const std::string& key, Visit visit) {
    for (std::size_t at = key.find('/', 1); at != std::string::npos; at = key.find('/', at + 1)) {
        if (!visit(key.substr(0, at)))
            return false;
    }
    return true;
}

}  // namespace

bool ReservedTargets::insert(const std::filesystem::path& target) {
    std::string key = folded(target);
    if (files_.contains(key) || folders_.contains(key))
        return false;
    if (!each_folder_above(key,
                           [&](const std::string& folder) { return !files_.contains(folder); }))
        return false;
    each_folder_above(key, [&](const std::string& folder) {
        folders_.insert(folder);
        return true;
    });
    files_.insert(std::move(key));
    return true;
}

bool ReservedTargets::contains(const std::filesystem::path& target) const {
    return files_.contains(folded(target));
}

bool ReservedTargets::holds_folder(const std::filesystem::path& folder) const {
    const std::string key = folded(folder);
    return files_.contains(key) || !each_folder_above(key, [&](const std::string& above) {
               return !files_.contains(above);
           });
}

std::filesystem::path unique_move_target(const std::filesystem::path& folder,
                                         const std::filesystem::path& file_name, std::uint64_t tag,
                                         ReservedTargets& reserved) {
    std::filesystem::path candidate = folder / file_name;
    if (take(candidate, reserved))
        return candidate;

    std::string stem = paths::file_stem(file_name).value_or("");
    if (stem.empty() || !text::is_valid_utf8(stem))
        stem = "file";
    std::string extension;
    if (const auto ext = paths::extension(file_name); ext && text::is_valid_utf8(*ext))
        extension = "." + *ext;
    const std::string tagged = stem + "_" + std::to_string(tag);

    candidate = folder / (tagged + extension);
    if (take(candidate, reserved))
        return candidate;
    for (unsigned n = 1; n <= kNumberedCandidates; ++n) {
        candidate = folder / (tagged + "_" + std::to_string(n) + extension);
        if (take(candidate, reserved))
            return candidate;
    }
    return folder / (tagged + "_x" + extension);
}

std::string TargetRefusal::message() const {
    switch (why) {
        case Abstention::LinkInFolderChain:
            return "a folder on the way is a link: " + paths::display(folder);
        case Abstention::InsideQuarantine:
            return "destination lies inside the quarantine: " + paths::display(folder);
        case Abstention::FolderIsATarget:
            break;
    }
    return "a folder on the way is another move's target: " + paths::display(folder);
}

PlanTargets::PlanTargets(const std::filesystem::path& destination_root) {
    std::error_code error;
    root_ = std::filesystem::weakly_canonical(destination_root, error);
    if (error)
        root_ = destination_root;
}

PlanTargets::FolderState PlanTargets::state_of(const std::filesystem::path& prefix) {
    const auto [slot, inserted] = states_.try_emplace(prefix.native(), FolderState::Missing);
    if (inserted) {
        struct stat info {};
        if (::lstat(prefix.c_str(), &info) == 0)
            slot->second = S_ISLNK(info.st_mode) ? FolderState::Link : FolderState::Folder;
    }
    return slot->second;
}

std::expected<std::filesystem::path, TargetRefusal> PlanTargets::choose(
    const std::filesystem::path& folder, const std::filesystem::path& file_name,
    std::uint64_t tag) {
    if (review::in_quarantine(folder))
        return std::unexpected(TargetRefusal{Abstention::InsideQuarantine, folder});
    // Nothing below a missing folder exists yet, so the walk stops there.
    std::filesystem::path prefix;
    for (const std::filesystem::path& component : folder) {
        prefix /= component;
        if (!prefix.has_relative_path())
            continue;
        const FolderState state = state_of(prefix);
        if (state == FolderState::Link)
            return std::unexpected(TargetRefusal{Abstention::LinkInFolderChain, prefix});
        if (state == FolderState::Missing)
            break;
    }
    if (reserved_.holds_folder(folder))
        return std::unexpected(TargetRefusal{Abstention::FolderIsATarget, folder});
    return unique_move_target(folder, file_name, tag, reserved_);
}

std::filesystem::path PlanTargets::resolved(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    auto [slot, inserted] = resolved_.try_emplace(folder.native(), folder);
    if (inserted && !folder.empty()) {
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr),
                                                               &std::free);
        if (real)
            slot->second = real.get();
    }
    return slot->second / path.filename();
}

}  // namespace zorvin::plan_targets
