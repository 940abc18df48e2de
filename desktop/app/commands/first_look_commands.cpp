/*
 * Answers two page commands by reading their optional arguments, filling in defaults and running
 * the core's work through run_blocking, under an error prefix of each command's own. The default
 * roots of a first look are built in steps: external_volume_bases names the mount folders of the
 * effective user, recent_external_volumes ranks what lies in them, and default_first_look_roots
 * appends folders of HOME. Nothing is kept between calls.
 */
#include "commands/first_look_commands.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "args.hpp"
#include "commands/blocking_work.hpp"
#include "commands/reply.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/scan/dest_ladder.hpp"
#include "zorvin/scan/first_look.hpp"
#include "zorvin/scan/site.hpp"
#include "zorvin/scan/sitrep.hpp"

namespace zorvin::desktop::commands {

namespace {

// The time limit is stored in nanoseconds, so the 8 seconds become 8,000,000,000.
constexpr first_look::FirstLookLimits kFirstLookLimits{
    80'000, 6, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(8))};
constexpr std::size_t kMaxVolumes = 3;

// The two tests differ in strictness: "macintosh hd" matches in any ASCII case but only as the
// whole name, while "System" is a case-sensitive prefix, so "System Data" matches and "system
// data" does not.
bool is_system_volume_name(const std::string& name) {
    return text::ascii_equal_ignore_case(name, "Macintosh HD") || name.starts_with("System");
}

// Keeps the time lstat gave beside the path, so sorting needs no further file-system calls.
struct Volume {
    std::filesystem::path path;
    timespec modified;
};

Reply first_look_command(const json::Value& args) {
    auto roots =
        ZORVIN_TRY(optional_arg<std::vector<std::filesystem::path>>(args, "first_look", "roots"));
    auto look = ZORVIN_TRY(run_blocking("first look failed: ", [roots = std::move(roots)] {
        // Only absent roots bring in the defaults; an empty list is passed on as it is. The
        // defaults are worked out in here because finding them reads directories.
        const auto chosen = roots ? *roots : default_first_look_roots(external_volume_bases());
        return first_look::first_look(chosen, kFirstLookLimits);
    }));
    return json_reply(look);
}

Reply sitrep_command(const json::Value& args) {
    constexpr std::string_view command = "agent_disk_sitrep";
    auto roots =
        ZORVIN_TRY(optional_arg<std::vector<std::filesystem::path>>(args, command, "roots"));
    auto dest_dirs =
        ZORVIN_TRY(optional_arg<std::vector<std::filesystem::path>>(args, command, "destDirs"));
    auto needed = ZORVIN_TRY(optional_arg<std::uint64_t>(args, command, "neededBytes"));
    // Loaded before the blocking work starts, so a failure returns at once; the prefix is added by
    // hand because run_blocking is not involved yet.
    const auto settings = site::builtin_settings();
    if (!settings)
        return std::unexpected("sitrep failed: " + settings.error().message());
    // The task waits for the work, so it may borrow the arguments.
    auto report = ZORVIN_TRY(run_blocking("sitrep failed: ", [&] {
        std::vector<dest_ladder::DestCandidate> candidates;
        // An empty destDirs counts as absent and gets the built-in ladder.
        if (dest_dirs && !dest_dirs->empty()) {
            for (std::size_t i = 0; i < dest_dirs->size(); ++i) {
                const std::filesystem::path& dir = (*dest_dirs)[i];
                // The id follows the position in the request, so two folders become dest-0 and
                // dest-1, and a folder given twice gets two ids.
                candidates.push_back(
                    {"dest-" + std::to_string(i), paths::display(dir), dir.string(), std::nullopt});
            }
        } else {
            candidates = dest_ladder::default_vnx_ladder(settings->ladder);
        }
        // Unlike first_look, an empty list of roots falls back to the defaults here.
        const auto chosen_roots = roots && !roots->empty() ? *roots : sitrep::default_agent_roots();
        return sitrep::build_sitrep(chosen_roots, candidates, needed.value_or(1), *settings);
    }));
    return json_reply(report);
}

}  // namespace

std::vector<std::filesystem::path> external_volume_bases() {
    const passwd* user = ::getpwuid(::geteuid());
    // An empty name must stop here: joined to "/media" it would name the folder shared by all
    // users.
    if (user == nullptr || user->pw_name == nullptr || *user->pw_name == '\0')
        return {};
    return {std::filesystem::path("/media") / user->pw_name,
            std::filesystem::path("/run/media") / user->pw_name};
}

std::vector<std::filesystem::path> recent_external_volumes(
    const std::vector<std::filesystem::path>& bases) {
    std::vector<Volume> volumes;
    for (const auto& base : bases) {
        std::error_code ec;
        // The error_code forms keep a missing or unreadable base from throwing: its loop ends,
        // volumes already found stay, and the next base starts with a fresh ec.
        for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::filesystem::path& path = it->path();
            std::error_code kind_ec;
            if (!std::filesystem::is_directory(path, kind_ec))
                continue;
            const std::string name = text::lossy_utf8(path.filename().string());
            if (is_system_volume_name(name))
                continue;
            struct stat info {};
            // is_directory follows links, so a link to a folder gets this far; lstat looks at the
            // link itself and drops it.
            if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
                continue;
            volumes.push_back({path, info.st_mtim});
        }
    }
    // The path breaks ties, so equal times do not leave the order to the directory listing.
    std::sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec > b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec > b.modified.tv_nsec;
        return paths::compare(a.path, b.path) < 0;
    });
    std::vector<std::filesystem::path> recent;
    // Cut only after sorting, so the volumes dropped are the oldest ones.
    for (std::size_t i = 0; i < volumes.size() && i < kMaxVolumes; ++i)
        recent.push_back(volumes[i].path);
    return recent;
}

std::vector<std::filesystem::path> default_first_look_roots(
    const std::vector<std::filesystem::path>& volume_bases) {
    std::vector<std::filesystem::path> roots = recent_external_volumes(volume_bases);
    const char* home = std::getenv("HOME");
    if (home != nullptr && text::is_valid_utf8(home)) {
        // Added without checking that they exist, always after the volumes.
        for (const char* folder : {"Downloads", "Desktop", "Documents", "Pictures", "Movies"})
            roots.push_back(std::filesystem::path(home) / folder);
    }
    return roots;
}

std::vector<Command> first_look_commands() {
    return {
        {"first_look", Runs::task, first_look_command},
        {"agent_disk_sitrep", Runs::task, sitrep_command},
    };
}

}  // namespace zorvin::desktop::commands
