/*
 * Picks the first destination on an ordered list that has enough free space, asking df for the
 * figure locally or over ssh. probe_ladder takes the candidates in order and checks each path
 * against the protected fragments before it starts any child process. available_bytes then builds
 * the command, runs it under time and output limits and hands the text to parse_df_posix. A
 * failure anywhere in that chain becomes an empty optional, which the report shows as Unreachable.
 * No state is kept between calls.
 */
#include "zorvin/scan/dest_ladder.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/saturating.hpp"
#include "scan/fs_probe.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::dest_ladder {

namespace {

// ssh gives up connecting after this many seconds, so an unreachable host
// costs at most that much.
constexpr std::string_view kConnectTimeout = "ConnectTimeout=8";
// A df on a hung mount (local or remote) must not hold the ladder forever.
constexpr std::chrono::seconds kProbeTimeLimit{60};
// df prints two short lines; anything beyond this is not df output.
constexpr std::size_t kOutputLimit = 64 * 1024;

// An unsigned decimal with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view field) {
    // One sign at most is removed, so "+5" reads as 5 while "++5" still holds a "+" and fails the
    // digit test.
    if (field.starts_with('+'))
        field.remove_prefix(1);
    // all_of is true for an empty range, so an empty field or a lone "+" needs its own test.
    if (field.empty() ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    // The digits may still exceed 64 bits: 18446744073709551616 gives an out-of-range error and no
    // value, not a wrapped one.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

// The second line, as a line reader sees it: a final line feed ends the last
// line rather than starting an empty one; a carriage return before the line
// feed is dropped.
std::optional<std::string_view> second_line(std::string_view text) {
    const std::size_t first_end = text.find('\n');
    // A header alone, with or without its line feed, has no second line.
    if (first_end == std::string_view::npos || first_end + 1 == text.size())
        return std::nullopt;
    std::string_view rest = text.substr(first_end + 1);
    // Without a further line feed find returns npos and substr takes the whole rest, so an
    // unterminated last line still counts.
    std::string_view line = rest.substr(0, rest.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// The fields are views into the line, so the text behind it must outlive them. Runs of blanks
// count as one separator, which suits df's padded columns.
std::vector<std::string_view> split_white_space(std::string_view line) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    std::vector<std::string_view> fields;
    std::size_t pos = line.find_first_not_of(blanks);
    while (pos != std::string_view::npos) {
        const std::size_t end = line.find_first_of(blanks, pos);
        // For the last field end is npos; substr clamps the oversized length, and the next search
        // from npos ends the loop.
        fields.push_back(line.substr(pos, end - pos));
        pos = line.find_first_not_of(blanks, end);
    }
    return fields;
}

// Only the path is folded this way. Fragments are compared as they stand, so they have to be
// written in lower case with forward slashes to match.
std::string normalised(std::string_view path) {
    std::string text = text::lossy_utf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text::to_lower(text);
}

// The child's argv for one step, or none when the step cannot be probed.
std::optional<process::Command> df_command(const DestCandidate& candidate) {
    // A candidate with an ssh target is probed only through that target; its dest_path is not
    // looked up on this machine.
    if (candidate.ssh_target) {
        const std::string& target = *candidate.ssh_target;
        // The first colon divides host from folder, so "nas:/vol/a:b" means folder "/vol/a:b" on
        // "nas". Both sides must be non-empty.
        const std::size_t colon = target.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == target.size())
            return std::nullopt;
        // "--" keeps a host that begins with "-" from reading as an option;
        // the remote shell gets the folder quoted, and df gets "--" too.
        return process::Command{
            .program = "ssh",
            .args = {"-o", "BatchMode=yes", "-o", std::string(kConnectTimeout), "--",
                     target.substr(0, colon), "df", "-k", "-P", "--",
                     shell_quote(std::string_view(target).substr(colon + 1))},
        };
    }
    if (!fs_probe::is_dir(candidate.dest_path))
        return std::nullopt;
    // -k fixes the unit at 1024 bytes and -P the one-line-per-file-system layout; parse_df_posix
    // depends on both, so the ssh form passes them too.
    return process::Command{.program = "df", .args = {"-k", "-P", "--", candidate.dest_path}};
}

std::optional<std::uint64_t> available_bytes(const DestCandidate& candidate,
                                             const ChildEnvironment& child_env) {
    std::optional<process::Command> command = df_command(candidate);
    if (!command)
        return std::nullopt;
    command->env = child_env;
    command->time_limit = kProbeTimeLimit;
    command->output_limit = kOutputLimit;
    const auto result = process::run(*command);
    // A child that did not run or did not succeed gives no figure, even if it printed something.
    if (!result || !result->success())
        return std::nullopt;
    const auto figures = parse_df_posix(text::lossy_utf8(result->stdout_text));
    if (!figures)
        return std::nullopt;
    return figures->first;
}

}  // namespace

// Returns available before total, both in bytes, which is the reverse of df's column order. A
// second line "/dev/sda1 1000 400 600 40% /" has total 1000 and available 600 and gives {614400,
// 1024000}.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_df_posix(std::string_view text) {
    const std::optional<std::string_view> line = second_line(text);
    if (!line)
        return std::nullopt;
    const std::vector<std::string_view> fields = split_white_space(*line);
    if (fields.size() < 4)
        return std::nullopt;
    const std::optional<std::uint64_t> total = parse_unsigned(fields[1]);
    const std::optional<std::uint64_t> available = parse_unsigned(fields[3]);
    if (!total || !available)
        return std::nullopt;
    // A huge block count stops at the largest value instead of wrapping round to a small one.
    return std::pair{saturating::mul(*available, 1024), saturating::mul(*total, 1024)};
}

// A fragment matches anywhere in the path: "D:\Vault\x" becomes "d:/vault/x", which contains
// "/vault/".
bool is_sacred_dest(std::string_view path, const LadderSettings& settings) {
    const std::string text = normalised(path);
    return std::any_of(
        settings.protected_fragments.begin(), settings.protected_fragments.end(),
        [&](const std::string& fragment) { return text.find(fragment) != std::string::npos; });
}

std::vector<DestCandidate> default_vnx_ladder(const LadderSettings& settings) {
    return settings.builtin_ladder;
}

// Inside single quotes a POSIX shell takes everything literally except the quote itself, so each
// quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty
// text gives '', still one argument.
std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

LadderReport probe_ladder(const std::vector<DestCandidate>& candidates, std::uint64_t needed_bytes,
                          const LadderSettings& settings, const ChildEnvironment& child_env) {
    LadderReport report{.needed_bytes = needed_bytes};
    bool any_insufficient = false;
    for (const DestCandidate& candidate : candidates) {
        LadderStep step{.id = candidate.dest_id, .path = candidate.dest_path};
        // This test comes first so that a protected destination never gets a probe.
        if (is_sacred_dest(candidate.dest_path, settings)) {
            step.skipped = DestSkipReason::Sacred;
        } else if (const auto available = available_bytes(candidate, child_env); !available) {
            step.skipped = DestSkipReason::Unreachable;
        } else if (*available < needed_bytes) {
            // Exactly enough is enough: 100 bytes free for 100 needed is selected.
            step.skipped = DestSkipReason::InsufficientSpace;
            any_insufficient = true;
        } else {
            step.available_bytes = available;
            report.steps.push_back(std::move(step));
            // The step has been moved into the report by now, so the id is taken from the
            // candidate. Later candidates are not probed and do not appear in the steps.
            report.outcome = {LadderOutcome::Kind::Selected, candidate.dest_id, *available};
            return report;
        }
        report.steps.push_back(std::move(step));
    }
    // One reachable but too small destination makes the result DestFull, whatever happened to the
    // others. An empty list, or one with only protected entries, ends as DestUnreachable.
    report.outcome.kind =
        any_insufficient ? LadderOutcome::Kind::DestFull : LadderOutcome::Kind::DestUnreachable;
    return report;
}

}  // namespace zorvin::dest_ladder

// The JSON shape depends on the kind: a selection is an object such as
// {"selected":{"id":"a","available_bytes":5}}, the two failures are bare strings. Readers have to
// accept both.
std::expected<void, zorvin::record::Error>
zorvin::record::Codec<zorvin::dest_ladder::LadderOutcome>::write(
    json::Writer& w, const zorvin::dest_ladder::LadderOutcome& outcome) {
    using Kind = zorvin::dest_ladder::LadderOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Selected:
            w.begin_object();
            w.key("selected");
            w.begin_object();
            w.key("id");
            w.string(outcome.id);
            w.key("available_bytes");
            w.unsigned_integer(outcome.available_bytes);
            w.end_object();
            w.end_object();
            break;
        case Kind::DestFull:
            w.string("dest_full");
            break;
        case Kind::DestUnreachable:
            w.string("dest_unreachable");
            break;
    }
    return {};
}
