/*
 * Answers two desktop commands: one tries to open a protected folder and turns the outcome into a
 * three-way answer, the other hands a settings location to the desktop's launcher and waits for it
 * to exit. They share no state, and the table at the end ties each handler to its command name. A
 * probe that cannot decide is still a successful reply; errors are kept for an unusable HOME and
 * for a launcher that is missing, cannot be run or ends badly.
 */
#include "commands/disk_access_commands.hpp"

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "commands/reply.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/base/record.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::desktop::commands {

namespace {

constexpr std::string_view kSettingsLocation =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
constexpr std::chrono::seconds kLauncherTimeLimit{30};

struct FullDiskAccessStatus {
    // True and false are firm answers; empty means the probe could not tell, and the note says
    // why.
    std::optional<bool> granted;
    std::string probe_path;
    std::string note;
};

}  // namespace
}  // namespace zorvin::desktop::commands

// The specialisation has to stand outside the commands namespace and before json_reply is used on
// the status, which is why that namespace is closed above and reopened below.
template <>
struct zorvin::record::Describe<zorvin::desktop::commands::FullDiskAccessStatus> {
    using S = desktop::commands::FullDiskAccessStatus;
    static constexpr std::string_view name = "FullDiskAccessStatus";
    static constexpr auto fields =
        std::make_tuple(field("granted", &S::granted), field("probe_path", &S::probe_path),
                        field("note", &S::note));
};

namespace zorvin::desktop::commands {

namespace {

Reply full_disk_access_status_command(const json::Value&) {
    const char* home = std::getenv("HOME");
    // A HOME that is not valid UTF-8 gets the same answer as a missing one, since the probe path
    // goes into the reply as text.
    if (home == nullptr || !text::is_valid_utf8(home))
        return std::unexpected(std::string("HOME is not set"));
    const std::filesystem::path probe = std::filesystem::path(home) / "Library/Safari";
    FullDiskAccessStatus status{std::nullopt, paths::display(probe), ""};
    // Opening the folder is the whole test; no entry is read. The branches below depend on errno
    // as opendir left it, so no other call may come between.
    if (DIR* dir = ::opendir(probe.c_str())) {
        ::closedir(dir);
        status.granted = true;
        status.note = "protected directory readable";
    } else if (errno == EACCES || errno == EPERM) {
        status.granted = false;
        status.note = "protected directory read denied by macOS (TCC)";
    } else if (errno == ENOENT) {
        // Granted stays empty here: a missing folder says nothing about permission.
        status.note = "probe directory missing; cannot determine";
    } else {
        status.note = "probe failed for a non-permission reason; cannot determine";
    }
    return json_reply(status);
}

Reply open_settings_command(const json::Value&) {
    const std::optional<std::filesystem::path> launcher = process::find_on_path("xdg-open");
    // No process has run yet, so the "not found" system error is supplied by hand to give this
    // failure the same wording as a failed start.
    if (!launcher)
        return std::unexpected("failed to launch System Settings: " + os_error::describe(ENOENT));
    process::Command command;
    command.program = launcher->string();
    command.args = {std::string(kSettingsLocation)};
    // The launcher hands the location to a program that may stay in the
    // background; only the launcher's own exit is waited for.
    command.discard_output = true;
    command.time_limit = kLauncherTimeLimit;
    auto run = process::run(command);
    if (!run)
        return std::unexpected("failed to launch System Settings: " +
                               os_error::describe(run.error().errnum()));
    // The launcher ran but did not succeed: an exit code is reported when there is one, for
    // example "exit status: 3", otherwise the signal number, or 0 if neither is known.
    if (!run->success())
        return std::unexpected("System Settings launcher exited with " +
                               (run->exit_code
                                    ? "exit status: " + std::to_string(*run->exit_code)
                                    : "signal: " + std::to_string(run->signal.value_or(0))));
    // The reply is JSON text, so a command with nothing to return answers with the literal null.
    return std::string("null");
}

}  // namespace

std::vector<Command> disk_access_commands() {
    return {
        {"full_disk_access_status", Runs::task, full_disk_access_status_command},
        {"open_full_disk_access_settings", Runs::task, open_settings_command},
    };
}

}  // namespace zorvin::desktop::commands
