/*
 * Decides whether a path about to be written holds nothing or a file of the expected kind, and
 * then writes it. write_output_file asks judge_output_path, which has is_own_output recognise the
 * content and hands back the identity of the file that may be replaced. Text outputs are known by
 * fixed opening bytes, plans and styles by writing them out again and comparing, the others by
 * their structure. These checks must change together with the code that writes each output, or the
 * application refuses to overwrite its own files.
 */
#include "commands/output_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/held_store.hpp"
#include "commands/read_report.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/planning/plan.hpp"
#include "zorvin/structure/structure_template.hpp"

namespace zorvin::desktop::commands {
namespace {

namespace fs = std::filesystem;

// The most a file of a kind read whole to be recognised may hold.
constexpr std::size_t kMaxJsonBytes = 16u << 20;
// 512 MiB, far above the JSON limit, because a plan of many moves is itself a very large document.
constexpr std::size_t kMaxPlanBytes = 512u << 20;
constexpr std::size_t kMaxStyleBytes = 4u << 20;
// Only the head of the text outputs is looked at.
constexpr std::size_t kHeadBytes = 4096;

// The line feed is part of the match, so a longer title that merely begins with these words is not
// taken for a summary.
constexpr std::string_view kSummaryHead = "# Quillmoor Zorvin \u2014 Volume Summary\n";
// Many HTML pages begin this way, so this head counts only together with the title below.
constexpr std::string_view kReportPageHead = "<!doctype html>";
constexpr std::string_view kReportPageTitle =
    "<title>Quillmoor Zorvin \u2014 Volume Report</title>";
// Compared byte for byte, line breaks and indentation included: a bin export laid out differently
// is not recognised.
constexpr std::string_view kEditBinHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n  "
    "<bin>\n";

std::optional<std::string> read_whole(const fs::path& path, std::size_t limit) {
    auto bytes = fsops::read_regular(path, fsops::LinkRule::RefuseLast, limit);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

// The first bytes of the file, however long it is.
std::optional<std::string> read_head(const fs::path& path) {
    auto file = fsops::open_regular(path, fsops::LinkRule::RefuseLast);
    if (!file)
        return std::nullopt;
    std::string head(kHeadBytes, '\0');
    std::size_t have = 0;
    // pread may return fewer bytes than asked, so it is called until the buffer is full or the
    // file ends; a call interrupted by a signal is simply repeated.
    while (have < head.size()) {
        const ssize_t got =
            ::pread(file->fd(), head.data() + have, head.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        // A read error ends the loop as the end of the file does, and the bytes read so far are
        // then judged.
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    // Cuts off the zero filling, so a file of 100 bytes gives a head of 100 bytes and not 4096.
    head.resize(have);
    return head;
}

// Looks only for the three top-level keys, in whatever order; their values and further keys do not
// matter. A file that cannot be read or parsed, or whose top value is not an object, is not
// statistics.
bool is_statistics(const fs::path& path) {
    const auto text = read_whole(path, kMaxJsonBytes);
    if (!text)
        return false;
    auto value = json::parse(*text);
    if (!value || value->if_object() == nullptr)
        return false;
    for (std::string_view key : {"target_root", "elapsed_ms", "stage_profile"}) {
        const auto& members = *value->if_object();
        if (std::ranges::find(members, key, &json::Member::key) == members.end())
            return false;
    }
    return true;
}

// The plan reads back and writes out again byte for byte: the form this
// application gives a plan, not a document that merely parses as one.
bool is_plan(const fs::path& path) {
    const auto text = read_whole(path, kMaxPlanBytes);
    if (!text)
        return false;
    auto value = json::parse(*text);
    if (!value)
        return false;
    auto plan = plan::read_plan_value(*value);
    if (!plan)
        return false;
    // The style must be the one write_plan_file uses. With another style here or there, every plan
    // written would fail the comparison and could not be replaced.
    auto again = plan::to_json(*plan, json::Style::Pretty);
    return again && *again == *text;
}

// The lines of `text`, each with its line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Without a line feed find gives npos, and the minimum turns that into the last index. For
        // "a\nb" the first end is 2, giving "a\n"; then "b" gives min(npos, 0) + 1 = 1, the
        // unfinished last line.
        const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

// The style reads back and writes out again line for line, but for the
// alias entries of the type map that reading adds (a few lines at most).
bool is_style(const fs::path& path) {
    constexpr std::size_t kMostAliasLines = 16;
    const auto text = read_whole(path, kMaxStyleBytes);
    if (!text)
        return false;
    auto profile = structure_profile::from_toml_str(*text);
    if (!profile)
        return false;
    // Held in a named string because the views in `canonical` point into it.
    const std::string again = structure_profile::to_toml_string(*profile);
    const auto written = lines_of(*text);
    const auto canonical = lines_of(again);
    std::size_t at = 0;
    // Walks the canonical lines once and moves on in the file's lines at each match, so the file's
    // lines must all appear in the same order, with extra lines allowed only on the canonical
    // side. File A, C against canonical A, B, C: `at` goes 1, 1, 2, and one line is extra.
    for (std::string_view line : canonical)
        if (at < written.size() && written[at] == line)
            ++at;
    // The first test has to come first: once every written line was matched, `canonical` is at
    // least as long, so the unsigned subtraction cannot wrap.
    return at == written.size() && canonical.size() - written.size() <= kMostAliasLines;
}

// `start` must open the file, while `also` may stand anywhere in the head but not beyond its 4096
// bytes. Left out, `also` adds no condition.
bool head_is(const fs::path& path, std::string_view start, std::string_view also = {}) {
    const auto head = read_head(path);
    return head && head->starts_with(start) && head->find(also) != std::string::npos;
}

std::unexpected<std::string> not_own_output(const fs::path& path) {
    return std::unexpected("output path holds a file this application did not write: " +
                           paths::display(path));
}

}  // namespace

bool is_own_output(const fs::path& path, OutputKind kind) {
    switch (kind) {
        case OutputKind::ScanDatabase:
            // A database this process holds open cannot be read beside it.
            give_up_held_stores(path);
            // The path must open as a regular file, not through a link at its end, before the
            // store is asked about it.
            return fsops::open_regular(path, fsops::LinkRule::RefuseLast).has_value() &&
                   store::is_scan_database(path);
        case OutputKind::ScanSummary:
            return head_is(path, kSummaryHead);
        case OutputKind::ScanStatistics:
            return is_statistics(path);
        case OutputKind::ReportJson:
            return read_zorvin_report(path).has_value();
        case OutputKind::ReportHtml:
            return head_is(path, kReportPageHead, kReportPageTitle);
        case OutputKind::Plan:
            return is_plan(path);
        case OutputKind::StructureStyle:
            return is_style(path);
        case OutputKind::EditBin:
            return head_is(path, kEditBinHead);
    }
    // Reached only by a value outside the enumerators; it counts as not recognised.
    return false;
}

std::expected<std::optional<struct stat>, std::string> judge_output_path(const fs::path& path,
                                                                         OutputKind kind) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Nothing stands there when the name or a folder on the way is missing, or when a part of
        // the way is not a folder. After other errors, such as a denied search, it is unknown what
        // is there, so the path is refused.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        return not_own_output(path);
    }
    if (S_ISDIR(info.st_mode))
        return std::unexpected("output path names a folder: " + paths::display(path));
    // Recognised by content through a descriptor of this very file: the
    // identity returned is the one judged.
    auto held = fsops::open_regular(path, fsops::LinkRule::RefuseLast);
    // A link fails to open here, since lstat described the link itself. The identity check catches
    // a file swapped in between the lstat and the open.
    if (!held || !fsops::same_file(held->status(), info) || !is_own_output(path, kind))
        return not_own_output(path);
    return held->status();
}

std::expected<void, std::string> write_output_file(const fs::path& path, OutputKind kind,
                                                   std::string_view bytes, std::string_view what) {
    const std::optional<struct stat> replaced = ZORVIN_TRY(judge_output_path(path, kind));
    auto written = fsops::write_replacing(path, bytes, replaced, fsops::FolderLinks::Follow);
    if (written)
        return {};
    // The path changed after it was judged: a file appeared where there was none, or the judged
    // one is no longer the same. The answer is then the judgement's own refusal, not a write
    // failure.
    if (written.error().kind() == fsops::FsErrorKind::AlreadyExists ||
        written.error().kind() == fsops::FsErrorKind::Changed)
        return not_own_output(path);
    const std::string named = what.empty() ? std::string() : std::string(what) + " ";
    return std::unexpected("failed to write " + named + paths::display(path) + ": " +
                           written.error().os_text());
}

}  // namespace zorvin::desktop::commands
