/*
 * Puts a gate in front of the rollback's file operations, built on two members: armed_, filled
 * from a progress report once the flag is seen set, and refused_, set by the first operation
 * attempted after that. Each override asks refuse() first, then either returns an error or
 * forwards its arguments unchanged to FileOps. The run must report to the watch returned by
 * watching(); otherwise nothing arms and the overrides let the work through. Neither member is
 * reset, so one object serves one rollback.
 */
#include "commands/rollback_stop.hpp"

#include <cerrno>
#include <utility>

namespace zorvin::desktop::commands {

executor::RunWatch RollbackStop::watching(executor::RunWatch watch) {
    auto report = std::move(watch.progress);
    // The callback keeps a pointer to this object, so the object must outlive the returned watch
    // and its copies.
    watch.progress = [this, report = std::move(report)](const executor::RunProgress& progress) {
        // Only the first report that finds the flag set is kept: if it is pressed between reports
        // 3 and 4, armed_ holds report 4 and later reports leave it alone.
        if (!armed_ && pressed_ && pressed_->load())
            armed_ = progress;
        if (report)
            report(progress);
    };
    return watch;
}

std::optional<executor::RunProgress> RollbackStop::stopped_at() const {
    // Armed but not refused means the flag was seen and no gated step followed, as after the last
    // entry; the run was then not cut short, so none is returned.
    return refused_ ? armed_ : std::nullopt;
}

// Reads armed_ and not the flag itself, so a press in the middle of an entry does not split it:
// its remaining steps pass until the next report.
bool RollbackStop::refuse() {
    if (armed_)
        refused_ = true;
    return refused_;
}

std::unexpected<fsops::FsError> RollbackStop::refusal(std::string operation,
                                                      const std::filesystem::path& path) {
    // ECANCELED lets the error be told from a real disk failure, although its kind is Io.
    return std::unexpected(
        fsops::FsError(fsops::FsErrorKind::Io, std::move(operation), path, ECANCELED));
}

std::expected<void, fsops::FsError> RollbackStop::create_directories(
    const std::filesystem::path& dir) {
    if (refuse())
        return refusal("create dir", dir);
    return FileOps::create_directories(dir);
}

std::expected<void, fsops::FsError> RollbackStop::move_no_replace(const std::filesystem::path& from,
                                                                  const std::filesystem::path& to) {
    if (refuse())
        return refusal("move", from);
    return FileOps::move_no_replace(from, to);
}

std::expected<struct stat, fsops::FsError> RollbackStop::copy_to_new(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const fsops::CopyStarted& started) {
    if (refuse())
        return refusal("copy", from);
    return FileOps::copy_to_new(from, to, started);
}

std::expected<void, fsops::FsError> RollbackStop::move_if_same(const std::filesystem::path& from,
                                                               const std::filesystem::path& to,
                                                               const struct stat& identity) {
    if (refuse())
        return refusal("move", from);
    return FileOps::move_if_same(from, to, identity);
}

std::expected<std::string, fingerprint::FingerprintError> RollbackStop::content_hash(
    const std::filesystem::path& path) {
    // The hash operations return another error type, so they build their own refusal with the same
    // meaning.
    if (refuse())
        return std::unexpected(fingerprint::FingerprintError::io(path, "stopped on request"));
    return FileOps::content_hash(path);
}

std::expected<std::string, fingerprint::FingerprintError> RollbackStop::held_content_hash(
    const fsops::OpenedFile& held, const std::filesystem::path& path) {
    if (refuse())
        return std::unexpected(fingerprint::FingerprintError::io(path, "stopped on request"));
    return FileOps::held_content_hash(held, path);
}

std::expected<void, fsops::FsError> RollbackStop::move_held(const fsops::OpenedFile& held,
                                                            const std::filesystem::path& from,
                                                            const std::filesystem::path& to) {
    if (refuse())
        return refusal("move", from);
    return FileOps::move_held(held, from, to);
}

std::expected<struct stat, fsops::FsError> RollbackStop::copy_held(
    const fsops::OpenedFile& held, const std::filesystem::path& from,
    const std::filesystem::path& to, const fsops::CopyStarted& started) {
    if (refuse())
        return refusal("copy", from);
    return FileOps::copy_held(held, from, to, started);
}

std::expected<void, fsops::FsError> RollbackStop::link_held(const fsops::OpenedFile& existing_held,
                                                            const std::filesystem::path& existing,
                                                            const fsops::OpenedFile& target_held,
                                                            const std::filesystem::path& target) {
    // Names the target, the file about to be changed, where the moves and copies name their
    // source.
    if (refuse())
        return refusal("link", target);
    return FileOps::link_held(existing_held, existing, target_held, target);
}

}  // namespace zorvin::desktop::commands
