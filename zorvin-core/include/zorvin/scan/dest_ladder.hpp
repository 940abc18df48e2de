// The destination ladder: an ordered list of places (local folders, or
// folders on another machine reached over ssh) that could take bytes
// offloaded from the boot disk. Probing skips protected destinations, asks
// each remaining one for its free space with the POSIX form of df, and
// selects the first that can hold the needed bytes. It only reads.
//
// A local step runs `df -k -P -- <folder>`; a remote step runs
// `ssh -o BatchMode=yes -o ConnectTimeout=8 -- <host> df -k -P -- '<folder>'`,
// the folder quoted for the remote shell by shell_quote. Children run through
// process::run (no shell, 60 s limit, 64 KiB of output); a failure, a
// non-zero exit or output parse_df_posix cannot read makes the step
// Unreachable; so, with nothing run, does a local folder that is not a
// directory or an ssh_target without a host or a folder. A protected step is
// skipped as Sacred, with nothing run. The outcome is Selected, else DestFull
// when some step had too little room, else DestUnreachable.
//
// Nothing here fails: every problem of a step becomes its skip reason.
// Functions are safe from any thread; probe_ladder blocks while its child
// processes run, one after another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvin/base/record.hpp"

namespace zorvin::dest_ladder {

// One ladder step before probing.
struct DestCandidate {
    std::string dest_id = {};     // echoed in the result
    std::string dest_label = {};  // for people; the probe does not use it
    // A local step probes this folder; a remote step shows it and tests it
    // for protection (the folder as seen on the remote machine).
    std::string dest_path = {};
    // Remote steps only: "host:remote folder".
    std::optional<std::string> ssh_target = {};

    friend bool operator==(const DestCandidate&, const DestCandidate&) = default;
};

// The installation's part of the ladder (read from site.toml by
// site::builtin_settings): the ladder used when a caller gives none, and the
// path fragments of destinations never to be offloaded to.
struct LadderSettings {
    std::vector<DestCandidate> builtin_ladder = {};
    std::vector<std::string> protected_fragments = {};
};

enum class DestSkipReason { Sacred, Unreachable, InsufficientSpace };

struct LadderStep {
    std::string id = {};
    std::string path = {};
    std::optional<DestSkipReason> skipped = {};         // none on the selected step
    std::optional<std::uint64_t> available_bytes = {};  // set on the selected step only

    friend bool operator==(const LadderStep&, const LadderStep&) = default;
};

struct LadderOutcome {
    enum class Kind { Selected, DestFull, DestUnreachable };
    Kind kind = Kind::DestUnreachable;
    std::string id = {};                // Selected only
    std::uint64_t available_bytes = 0;  // Selected only

    friend bool operator==(const LadderOutcome&, const LadderOutcome&) = default;
};

struct LadderReport {
    std::uint64_t needed_bytes = 0;
    LadderOutcome outcome = {};
    // In candidate order, ending at the selected step when there is one.
    std::vector<LadderStep> steps = {};
};

// Extra environment of the df and ssh children, on top of this process's
// (tests put stand-in programs first on PATH this way).
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;

// Probes `candidates` in order for `needed_bytes`; see the header comment.
LadderReport probe_ladder(const std::vector<DestCandidate>& candidates, std::uint64_t needed_bytes,
                          const LadderSettings& settings, const ChildEnvironment& child_env = {});

// (available bytes, total bytes) from the output of "df -k -P": the second
// line's fourth and second fields in 1024-byte blocks, saturating.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_df_posix(std::string_view text);

// True when the lower-cased path text (backslashes read as "/") contains one
// of the protected fragments as they are configured: a fragment is written
// in lower case with "/" separators, or it never matches.
bool is_sacred_dest(std::string_view path, const LadderSettings& settings);

// The installation's ladder from the settings.
std::vector<DestCandidate> default_vnx_ladder(const LadderSettings& settings);

// `text` as one word for a POSIX shell: in single quotes, each "'" written
// as '\''. Used for the remote folder, which the remote shell reads.
std::string shell_quote(std::string_view text);

}  // namespace zorvin::dest_ladder

// JSON forms of the probe's result (the disk situation report embeds it).
template <>
struct zorvin::record::DescribeEnum<zorvin::dest_ladder::DestSkipReason> {
    using R = zorvin::dest_ladder::DestSkipReason;
    static constexpr std::array names{std::pair{R::Sacred, "sacred"},
                                      std::pair{R::Unreachable, "unreachable"},
                                      std::pair{R::InsufficientSpace, "insufficient_space"}};
};

template <>
struct zorvin::record::Describe<zorvin::dest_ladder::LadderStep> {
    using S = zorvin::dest_ladder::LadderStep;
    static constexpr std::string_view name = "LadderStep";
    static constexpr auto fields =
        std::make_tuple(field("id", &S::id), field("path", &S::path), field("skipped", &S::skipped),
                        field("available_bytes", &S::available_bytes));
};

// {"selected":{"id":…,"available_bytes":…}}, "dest_full" or "dest_unreachable".
// Written only: the outcome leaves the system in reports and is not read back.
template <>
struct zorvin::record::Codec<zorvin::dest_ladder::LadderOutcome> {
    static std::expected<void, Error> write(json::Writer& w,
                                            const zorvin::dest_ladder::LadderOutcome& outcome);
};

template <>
struct zorvin::record::Describe<zorvin::dest_ladder::LadderReport> {
    using R = zorvin::dest_ladder::LadderReport;
    static constexpr std::string_view name = "LadderReport";
    static constexpr auto fields =
        std::make_tuple(field("needed_bytes", &R::needed_bytes), field("outcome", &R::outcome),
                        field("steps", &R::steps));
};
