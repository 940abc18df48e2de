// What a finding adds to the queue's totals, and which media filters it passes.
#include <algorithm>
#include <array>

#include "zorvin/base/text.hpp"
#include "zorvin/planning/review.hpp"

namespace zorvin::review {
namespace {

// Entries in both tables must be lower case, because note_media lowers the extension and then
// compares whole words: "MP4" here would never match.
constexpr std::array<std::string_view, 8> kVideo = {"mp4", "mov", "mkv",  "m4v",
                                                    "avi", "mts", "m2ts", "webm"};
constexpr std::array<std::string_view, 17> kImages = {"jpg",  "jpeg", "png", "heic", "heif", "tif",
                                                      "tiff", "webp", "gif", "bmp",  "raw",  "cr2",
                                                      "nef",  "arw",  "dng", "orf",  "rw2"};

// The flags are only ever raised, so calls add up over several paths in whatever order they come.
// A path without an extension changes nothing.
void note_media(const std::filesystem::path& path, FindingTally& tally) {
    const std::optional<std::string> extension = paths::extension(path);
    if (!extension || extension->empty())
        return;
    const std::string lower = text::ascii_lower(*extension);
    tally.video = tally.video || std::ranges::find(kVideo, lower) != kVideo.end();
    tally.images = tally.images || std::ranges::find(kImages, lower) != kImages.end();
}

}  // namespace

// A path that stands in more than one of the three lists does no harm, since it only raises the
// same flags again. The bytes are copied from the finding, not summed over its paths.
FindingTally tally_of(const ReviewFinding& finding) {
    FindingTally tally;
    tally.kind = finding.kind;
    tally.recoverable_bytes = finding.recoverable_bytes;
    tally.contains_sacred = finding.contains_sacred;
    for (const auto& path : finding.member_paths)
        note_media(path, tally);
    for (const auto& path : finding.actionable_paths)
        note_media(path, tally);
    if (finding.canonical_path)
        note_media(*finding.canonical_path, tally);
    return tally;
}

// Video and Images can both hold, but Other needs neither. A finding with a .mov and a .jpg passes
// All, Video and Images; one with only a .pdf passes All and Other.
bool passes(const FindingTally& tally, MediaFilter filter) {
    switch (filter) {
        case MediaFilter::All:
            return true;
        case MediaFilter::Video:
            return tally.video;
        case MediaFilter::Images:
            return tally.images;
        case MediaFilter::Other:
            return !tally.video && !tally.images;
    }
    return false;
}

}  // namespace zorvin::review
