// Plans, approvals and a fault-injecting file system for the executor tests.
// FaultyOps forwards every step to the real file system and fails the chosen
// call of a chosen step with a chosen errno (or reports a free-space figure),
// and can run a hook after any step (the crash tests kill themselves there).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorvin/base/blake3.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/uuid.hpp"
#include "zorvin/execution/executor.hpp"
#include "zorvin/planning/plan.hpp"

namespace zorvin::testing {

namespace fs = std::filesystem;

// Fills one plan action for the tests. `target` is copied into the action rather than moved,
// because the inverse below still reads it. Only a quarantine action with a target gets an
// inverse; other types keep whatever the default-constructed action holds.
inline plan::PlannedAction planned(plan::ActionType type, std::string id, const fs::path& source,
                                   std::optional<fs::path> target) {
    plan::PlannedAction a;
    a.action_id = std::move(id);
    a.action_type = type;
    a.source_path = source;
    a.target_path = target;
    if (target && type == plan::ActionType::Quarantine) {
        // The inverse runs the other way round: a file quarantined from /t/a to /q/a gets a Move
        // from /q/a back to /t/a.
        a.inverse = plan::InverseAction{plan::ActionType::Move, *target, source};
    }
    a.confidence = 1.0;
    a.rationale = "test action";
    a.preconditions = {"source_exists", "target_parent_writable"};
    return a;
}

// Builds a complete plan around the given actions and seals it. Sealing comes last, after every
// field is filled in, and `approval_for` later copies the resulting checksum. A test that edits
// the returned plan therefore holds a checksum taken before the edit.
inline plan::ActionPlan sealed_plan(std::vector<plan::PlannedAction> actions,
                                    fs::path volume_root = "/") {
    plan::ActionPlan p;
    p.plan_id = uuid::new_v4();
    p.schema_version = "1.0.0";
    p.created_at = timefmt::UtcInstant{1'700'000'000, 0};
    p.source_run_id = "user-review";
    p.engine_version = "0.5.0";
    p.bundle_id = "vnx.zorvin.base.v1";
    p.bundle_version = "1.0.0";
    p.volume_root = std::move(volume_root);
    p.volume_id = graph::NodeId{"volume"};
    p.filesystem_type = "native";
    // The count has to be read before the vector is moved on the next line; afterwards `actions`
    // can no longer be relied on to hold its elements.
    p.summary.total_actions = actions.size();
    p.actions = std::move(actions);
    p.requires_human_approval = true;
    auto sealed = p.seal_checksum();
    EXPECT_TRUE(sealed) << (sealed ? "" : sealed.error().message());
    return p;
}

// Derives an approval from the plan itself: its id, its checksum and the ids of those actions that
// ask for approval. The plan must already be sealed, since the checksum is copied as it stands and
// not computed here.
inline executor::ExecutionApproval approval_for(const plan::ActionPlan& p) {
    executor::ExecutionApproval a;
    a.schema_version = "1.0.0";
    a.approval_id = uuid::new_v4();
    a.approved_by = "local-operator";
    // 100 seconds after the fixed `created_at` that `sealed_plan` sets, so the approval follows
    // the plan in time.
    a.approved_at = timefmt::UtcInstant{1'700'000'100, 0};
    a.plan_id = p.plan_id;
    a.plan_checksum = p.checksum;
    for (const auto& action : p.actions) {
        if (action.requires_approval) {
            a.approved_action_ids.push_back(action.action_id);
        }
    }
    auto ack = executor::required_acknowledgement_for_plan(p);
    a.acknowledgement = ack ? *ack : "";
    return a;
}

// Pairs a plan with an approval made from that same plan, so ids, checksum and approved actions
// agree when `make` checks them.
inline executor::ApprovedActionPlan approved(const plan::ActionPlan& p) {
    auto made = executor::ApprovedActionPlan::make(p, approval_for(p));
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return std::move(*made);
}

// What faults and call counts are keyed on. Several `FaultyOps` methods can share one step:
// `move_no_replace` and `move_held` both count as Move, and `content_hash` and `held_content_hash`
// both as ContentHash. A call to one followed by a call to the other is thus the first and second
// call of that step.
enum class Step {
    CreateDirectories,
    Move,
    Place,  // a finished copy moved from its private name to its own
    Copy,
    ReplaceWithHardLink,
    Remove,
    WriteAtomically,
    Append,
    SyncFolders,  // the folders of the moves since the last such flush
    ContentHash,
};

struct Fault {
    // With only a step given, the first call of that step fails with EIO whatever its path,
    // because an empty `path_part` is found in every path.
    Fault(Step s, int n = 1, int e = EIO, std::string op = {}, std::string part = {})
        : step(s), nth(n), errnum(e), operation(std::move(op)), path_part(std::move(part)) {}

    Step step;
    int nth;  // the nth call of that step (counting from 1) fails
    int errnum;
    // When left empty, the name passed by the overriding method is reported. ContentHash faults
    // ignore it, as their error is built without an operation name.
    std::string operation;  // for WriteAtomically: "create temp", "write temp", ...
    std::string path_part;  // only calls whose path contains this are counted
};

class FaultyOps : public executor::FileOps {
  public:
    // Read afresh on each call, so a test may add faults midway. Calls made while no fault matched
    // do not count towards `nth`: after two unfaulted moves, adding a fault for the first Move
    // makes the third move fail.
    std::vector<Fault> faults;
    std::optional<std::uint64_t> free_space;           // reported instead of the real figure
    // Runs before the caller sees the result, with the step's effect already made. A failed step,
    // injected or real, does not reach it, and neither does `available_space`.
    std::function<void(Step, const fs::path&)> after;  // runs after every step that succeeded

    std::expected<void, fsops::FsError> create_directories(const fs::path& dir) override {
        return run(Step::CreateDirectories, dir, "create dir",
                   [&] { return system().create_directories(dir); });
    }
    std::expected<std::vector<fsops::CreatedFolder>, fsops::FsError> make_folders(
        const fs::path& dir, fsops::PendingFolders& later) override {
        return run(Step::CreateDirectories, dir, "create dir",
                   [&] { return system().make_folders(dir, later); });
    }
    std::expected<void, fsops::FsError> move_no_replace(const fs::path& from, const fs::path& to,
                                                        fsops::PendingFolders& later) override {
        return run(Step::Move, from, "move",
                   [&] { return system().move_no_replace(from, to, later); });
    }
    std::expected<void, fsops::FsError> sync_folders(fsops::PendingFolders& folders) override {
        // An injected failure returns before the real flush is called, so `folders` keeps the
        // entries it had.
        return run(Step::SyncFolders, "", "sync directory",
                   [&] { return system().sync_folders(folders); });
    }
    std::expected<struct stat, fsops::FsError> copy_to_new(
        const fs::path& from, const fs::path& to, const fsops::CopyStarted& started) override {
        return run(Step::Copy, from, "copy",
                   [&] { return system().copy_to_new(from, to, started); });
    }
    std::expected<void, fsops::FsError> move_if_same(const fs::path& from, const fs::path& to,
                                                     const struct stat& identity) override {
        return run(Step::Place, from, "move",
                   [&] { return system().move_if_same(from, to, identity); });
    }
    std::expected<void, fsops::FsError> write_atomically(const fs::path& path,
                                                         std::string_view bytes) override {
        return run(Step::WriteAtomically, path, "write temp",
                   [&] { return system().write_atomically(path, bytes); });
    }
    std::expected<void, fsops::FsError> append(int fd, const fs::path& path, std::string_view bytes,
                                               bool sync) override {
        return run(Step::Append, path, "write",
                   [&] { return system().append(fd, path, bytes, sync); });
    }
    std::expected<std::uint64_t, int> available_space(const fs::path& dir) override {
        // Tests for presence, not for a nonzero value, so a figure of 0 is reported as a full
        // disk. This query is not a step: it is neither counted nor open to a fault.
        if (free_space) {
            return *free_space;
        }
        return system().available_space(dir);
    }
    std::expected<std::string, fingerprint::FingerprintError> content_hash(
        const fs::path& path) override {
        // Hashing repeats the pattern of `run` by hand because its error type is FingerprintError,
        // while `run` builds an FsError. The errno reaches the caller only as described text.
        if (auto fault = due(Step::ContentHash, path)) {
            return std::unexpected(
                fingerprint::FingerprintError::io(path, os_error::describe(fault->errnum)));
        }
        auto hash = system().content_hash(path);
        if (hash && after) {
            after(Step::ContentHash, path);
        }
        return hash;
    }

    std::expected<std::string, fingerprint::FingerprintError> held_content_hash(
        const fsops::OpenedFile& held, const fs::path& path) override {
        if (auto fault = due(Step::ContentHash, path)) {
            return std::unexpected(
                fingerprint::FingerprintError::io(path, os_error::describe(fault->errnum)));
        }
        auto hash = system().held_content_hash(held, path);
        if (hash && after) {
            after(Step::ContentHash, path);
        }
        return hash;
    }
    std::expected<void, fsops::FsError> move_held(const fsops::OpenedFile& held,
                                                  const fs::path& from, const fs::path& to,
                                                  fsops::PendingFolders& later) override {
        return run(Step::Move, from, "move",
                   [&] { return system().move_held(held, from, to, later); });
    }
    std::expected<struct stat, fsops::FsError> copy_held(
        const fsops::OpenedFile& held, const fs::path& from, const fs::path& to,
        const fsops::CopyStarted& started) override {
        return run(Step::Copy, from, "copy",
                   [&] { return system().copy_held(held, from, to, started); });
    }
    std::expected<void, fsops::FsError> remove_held(const fsops::OpenedFile& held,
                                                    const fs::path& path) override {
        return run(Step::Remove, path, "remove", [&] { return system().remove_held(held, path); });
    }
    std::expected<void, fsops::FsError> remove_if_same(const fs::path& path,
                                                       const struct stat& identity) override {
        return run(Step::Remove, path, "remove",
                   [&] { return system().remove_if_same(path, identity); });
    }
    std::expected<void, fsops::FsError> link_held(const fsops::OpenedFile& existing_held,
                                                  const fs::path& existing,
                                                  const fsops::OpenedFile& target_held,
                                                  const fs::path& target) override {
        // Faults and the hook see the path being replaced, not `existing`, so a `path_part` has to
        // match `target`.
        return run(Step::ReplaceWithHardLink, target, "link", [&] {
            return system().link_held(existing_held, existing, target_held, target);
        });
    }

    // Counts all calls of the step, those that failed included, and takes no notice of any
    // `path_part`. A step not yet called gives 0.
    int calls(Step step) const {
        auto it = counts_.find(step);
        return it == counts_.end() ? 0 : it->second;
    }

  private:
    // Decides whether this call fails, and advances the counters as it does so; it must run
    // exactly once per call, before the real operation.
    std::optional<Fault> due(Step step, const fs::path& path) {
        int matched = 0;
        for (const auto& fault : faults) {
            if (fault.step == step && path.string().find(fault.path_part) != std::string::npos) {
                ++matched;
            }
        }
        if (matched == 0) {
            ++counts_[step];
            return std::nullopt;
        }
        // One count per step, shared by all its faults and advanced once per matching call however
        // many faults match. With unfiltered Move faults for `nth` 1 and 3, the first and third
        // moves fail and the second goes through. Since the count only grows, a fault that has
        // fired does not fire again.
        const int n = ++filtered_[step];
        ++counts_[step];
        for (const auto& fault : faults) {
            if (fault.step == step && fault.nth == n &&
                path.string().find(fault.path_part) != std::string::npos) {
                return fault;
            }
        }
        return std::nullopt;
    }

    // Common path of the steps that report an FsError. A due fault returns before `call` is
    // invoked, so nothing on disk changes. The return type follows the call, which lets one
    // template serve results that carry a value and those that do not.
    template <class Call>
    auto run(Step step, const fs::path& path, const char* op, Call call) -> decltype(call()) {
        if (auto fault = due(step, path)) {
            const std::string operation = fault->operation.empty() ? op : fault->operation;
            fs::path shown = path;
            // A failed atomic write names its temporary file, so the injected error does too: for
            // /j/a.json it shows /j/.a.json.tmp-injected, with the real path passed as the last
            // argument.
            if (step == Step::WriteAtomically) {
                shown = path.parent_path() / ("." + path.filename().string() + ".tmp-injected");
            }
            return std::unexpected(fsops::FsError(fsops::kind_for_errno(fault->errnum), operation,
                                                  shown, fault->errnum, path));
        }
        auto result = call();
        if (result && after) {
            after(step, path);
        }
        return result;
    }

    // Every call by step, for `calls`.
    std::map<Step, int> counts_;
    // Only the calls that matched the step and path of some fault; `nth` is compared with this
    // count.
    std::map<Step, int> filtered_;
};

// BLAKE3 of a file, or "" when it cannot be read.
inline std::string hash_of(const fs::path& p) {
    auto h = fingerprint::full_blake3(p);
    return h ? *h : "";
}

// BLAKE3 of bytes in memory, as the file hash would give it.
inline std::string hash_of_text(std::string_view bytes) {
    blake3::Hasher hasher;
    hasher.update(bytes);
    // The digest is turned into hex text so that it can be compared directly with the string from
    // `hash_of`.
    return hex::encode(hasher.finalize());
}

// Uses lstat, so a symbolic link gives its own mode and not that of its target. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits: 0100644 becomes 0644. The
// struct starts zeroed, so a path that cannot be examined gives 0.
inline mode_t mode_bits(const fs::path& p) {
    struct stat info {};
    ::lstat(p.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace zorvin::testing
