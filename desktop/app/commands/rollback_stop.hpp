// A person's Stop for a rollback. The executor's rollback reports its
// progress after every entry but reads no Stop of its own, so the Stop is
// taken up here, through the file-operation seam: at each progress report
// (between two entries) a pressed Stop arms the refusal, and from then on
// every step that would begin work on a user's file (hashing it, making its
// folder, moving, copying or linking it) fails, before anything of the next
// entry has been done. The rollback then ends as on any failed step: what it
// restored stays restored and recorded in the journal, and running it again
// goes on from there. Writes of the journal and the receipts, and the removal
// of a copy the run made itself or the metadata given to it, go through
// unchanged.
//
// One rollback at a time, on the rollback's thread; the Stop is the run
// board's flag, pressed from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "zorvin/execution/action_ops.hpp"
#include "zorvin/execution/executor.hpp"

namespace zorvin::desktop::commands {

class RollbackStop final : public executor::FileOps {
  public:
    // `pressed` may be null: the rollback then never stops.
    explicit RollbackStop(const std::atomic<bool>* pressed) : pressed_(pressed) {}

    // `watch` with its progress reports passed through this Stop first.
    executor::RunWatch watching(executor::RunWatch watch);

    // The progress at which the Stop was taken up, once a step was refused
    // for it; none while the rollback ran on.
    std::optional<executor::RunProgress> stopped_at() const;

    std::expected<void, fsops::FsError> create_directories(
        const std::filesystem::path& dir) override;
    std::expected<void, fsops::FsError> move_no_replace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) override;
    std::expected<struct stat, fsops::FsError> copy_to_new(
        const std::filesystem::path& from, const std::filesystem::path& to,
        const fsops::CopyStarted& started) override;
    std::expected<void, fsops::FsError> move_if_same(const std::filesystem::path& from,
                                                     const std::filesystem::path& to,
                                                     const struct stat& identity) override;
    std::expected<std::string, fingerprint::FingerprintError> content_hash(
        const std::filesystem::path& path) override;
    std::expected<std::string, fingerprint::FingerprintError> held_content_hash(
        const fsops::OpenedFile& held, const std::filesystem::path& path) override;
    std::expected<void, fsops::FsError> move_held(const fsops::OpenedFile& held,
                                                  const std::filesystem::path& from,
                                                  const std::filesystem::path& to) override;
    std::expected<struct stat, fsops::FsError> copy_held(
        const fsops::OpenedFile& held, const std::filesystem::path& from,
        const std::filesystem::path& to, const fsops::CopyStarted& started) override;
    std::expected<void, fsops::FsError> link_held(const fsops::OpenedFile& existing_held,
                                                  const std::filesystem::path& existing,
                                                  const fsops::OpenedFile& target_held,
                                                  const std::filesystem::path& target) override;

  private:
    // Whether the step about to begin is refused (and so the run stopped).
    bool refuse();
    std::unexpected<fsops::FsError> refusal(std::string operation,
                                            const std::filesystem::path& path);

    const std::atomic<bool>* pressed_;
    std::optional<executor::RunProgress> armed_;  // the report at which the Stop was seen
    bool refused_ = false;
};

}  // namespace zorvin::desktop::commands
