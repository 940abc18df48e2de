/*
 * Walks the analysis folder of a Rekordbox device export and maps each track's path on the mounted
 * device to the facts in its analysis file. read_device_export finds the files, and read_anlz_file
 * loads one through read_whole, decodes it with detail::parse_anlz and has facts_of reduce the
 * sections to one record. Reading a single file reports its failure as an AnlzReadError, while the
 * device walk drops that file and goes on.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include "base/unique_fd.hpp"
#include "scan/rekordbox/anlz_parser.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"
#include "zorvin/scan/rekordbox.hpp"

namespace zorvin::rekordbox {
namespace {

using audio_metadata::AudioMetadata;

constexpr std::string_view analysis_file_name = "ANLZ0000.DAT";
// Real analysis files are kilobytes; anything far larger is not one, and is
// not worth holding in memory.
constexpr std::size_t max_anlz_bytes = 64u << 20;

// Reads until end of file without asking for the size first, so the limit also holds for a file
// that grows meanwhile.
std::expected<std::vector<std::uint8_t>, AnlzReadError> read_whole(
    const std::filesystem::path& path) {
    zorvin::detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::unexpected(AnlzReadError::open(path, errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        // A signal interrupted the call before any data arrived, so it is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // Failures while reading share the Open kind with failures to open.
        if (n < 0)
            return std::unexpected(AnlzReadError::open(path, errno));
        if (n == 0)
            return bytes;
        // Checked before the append, so `bytes` stays within the limit; a file of exactly 64 MiB
        // passes.
        if (bytes.size() + static_cast<std::size_t>(n) > max_anlz_bytes)
            return std::unexpected(AnlzReadError::parse(path, "file too large"));
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// The median beat tempo in beats per minute, rounded to two decimals.
float median_bpm(std::vector<std::uint16_t> tempos) {
    std::sort(tempos.begin(), tempos.end());
    // The caller must pass at least one tempo, because mid - 1 would wrap for an empty list.
    const std::size_t mid = tempos.size() / 2;
    // An even count takes the mean of the middle two and drops a half: 12800 and 12805 give 12802,
    // which becomes 128.02.
    const std::uint32_t median =
        tempos.size() % 2 == 1 ? tempos[mid] : (std::uint32_t{tempos[mid - 1]} + tempos[mid]) / 2;
    const float bpm = static_cast<float>(median) / 100.0f;
    return std::round(bpm * 100.0f) / 100.0f;
}

// Tempos and hot cues are gathered over all sections. For the duration the last grid with beats
// counts, and for track_path the last path section; without one it is left as it was.
AudioMetadata facts_of(const std::vector<detail::Section>& sections,
                       std::optional<std::string>& track_path) {
    std::vector<std::uint16_t> tempos;
    std::optional<std::uint32_t> last_beat_ms;
    std::uint32_t hot_cues = 0;
    for (const detail::Section& section : sections) {
        if (const auto* grid = std::get_if<detail::BeatGrid>(&section)) {
            for (const detail::Beat& beat : grid->beats)
                tempos.push_back(beat.tempo_centi_bpm);
            // back() needs at least one beat, and an empty grid must not discard the time from an
            // earlier one.
            if (!grid->beats.empty())
                last_beat_ms = grid->beats.back().time_ms;
        } else if (const auto* cues = std::get_if<detail::CueList>(&section)) {
            // Memory cues carry the number 0 and are left out, so the numbers 0, 1, 2 and 0 count
            // as 2. The limit test keeps the counter from wrapping to 0.
            for (std::uint32_t number : cues->hot_cues)
                if (number != 0 && hot_cues < std::numeric_limits<std::uint32_t>::max())
                    ++hot_cues;
        } else if (const auto* path = std::get_if<detail::TrackPath>(&section)) {
            track_path = path->utf8;
        }
    }
    AudioMetadata record;
    record.source = audio_metadata::AudioSource::Rekordbox;
    if (!tempos.empty())
        record.bpm = median_bpm(std::move(tempos));
    // The time of the last beat serves as the duration, so audio after that beat is not included.
    if (last_beat_ms) {
        record.duration_ms = *last_beat_ms;
        record.beat_grid_present = true;
    }
    // Without hot cues the field keeps its default instead of being set to a count.
    if (hot_cues > 0)
        record.hot_cue_count = hot_cues;
    return record;
}

// The track's place when the device is mounted at `root`.
std::filesystem::path device_path(const std::filesystem::path& root, std::string_view stored) {
    std::string text = text::lossy_utf8(stored);
    // Appending an absolute path with operator/ would discard `root`, so the leading slash goes
    // first. With root /Volumes/USB, /Contents/a.mp3 becomes /Volumes/USB/Contents/a.mp3.
    if (!text.empty() && text.front() == '/')
        text.erase(0, 1);
    return root / text;
}

}  // namespace

AnlzReadError AnlzReadError::open(std::filesystem::path path, int errnum) {
    return {Kind::Open, std::move(path), os_error::describe(errnum)};
}

AnlzReadError AnlzReadError::parse(std::filesystem::path path, std::string reason) {
    return {Kind::Parse, std::move(path), std::move(reason)};
}

std::string AnlzReadError::message() const {
    const std::string shown = paths::display(path_);
    if (kind_ == Kind::Open)
        return "cannot open " + shown + ": " + detail_;
    return "cannot parse " + shown + " as ANLZ: " + detail_;
}

// The strict < 0 makes equal paths false in both directions, as ordered containers require.
bool PathOrder::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return paths::compare(a, b) < 0;
}

std::expected<std::optional<std::pair<std::string, AudioMetadata>>, AnlzReadError> read_anlz_file(
    const std::filesystem::path& path) {
    auto bytes = read_whole(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto sections = detail::parse_anlz(*bytes);
    if (!sections)
        return std::unexpected(AnlzReadError::parse(path, sections.error().reason));
    std::optional<std::string> track_path;
    AudioMetadata record = facts_of(*sections, track_path);
    // A file that parses but names no track cannot be assigned to one, so it gives an empty
    // optional, not an error.
    if (!track_path)
        return std::nullopt;
    return std::pair{std::move(*track_path), std::move(record)};
}

DeviceExport read_device_export(const std::filesystem::path& root) {
    DeviceExport found;
    const std::filesystem::path folder = root / "PIONEER" / "USBANLZ";
    std::error_code ec;
    // A missing folder gives an empty export, the same as a device without readable analysis
    // files.
    if (!std::filesystem::is_directory(folder, ec))
        return found;
    // Folder by folder, so a folder or entry that cannot be read is skipped
    // and the walk goes on with the rest. Links to folders are not followed.
    std::vector<std::filesystem::path> pending{folder};
    while (!pending.empty()) {
        const std::filesystem::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code open_ec;
        std::filesystem::directory_iterator it(current, open_ec);
        for (std::error_code next_ec;
             !open_ec && !next_ec && it != std::filesystem::directory_iterator();
             it.increment(next_ec)) {
            std::error_code entry_ec;
            // is_directory follows links, so the symlink test is needed as well; otherwise a link
            // to a parent folder would make the walk visit it again.
            if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
                pending.push_back(it->path());
                continue;
            }
            // is_regular_file follows a link, so a link to a file counts.
            if (!it->is_regular_file(entry_ec) || it->path().filename() != analysis_file_name)
                continue;
            auto read = read_anlz_file(it->path());
            // The first test covers a failed read, the second a file without a track path.
            if (!read || !*read)
                continue;
            auto& [track, record] = **read;
            // When two files name the same track, the one visited later wins, and directory order
            // is unspecified.
            found.insert_or_assign(device_path(root, track), std::move(record));
        }
    }
    return found;
}

}  // namespace zorvin::rekordbox
