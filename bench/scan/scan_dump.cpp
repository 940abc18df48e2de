// Bench tool: scans one folder and prints every record and error in the
// scan's order, so the output of two builds can be compared line by line;
// first the finer look at every fingerprinted image, every field of it
// (fractions in hexadecimal, so that a change in the last bit shows).
//   scan-dump <folder> full|metadata
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "zorvin/scan/scanner.hpp"

using namespace zorvin;

namespace {

// Joins the two integers with a dot and no padding, so 5 seconds and 7 nanoseconds print as 5.7:
// read the text as a pair of counters, not as a decimal fraction.
std::string instant(const timefmt::UtcInstant& at) {
    return std::to_string(at.seconds) + "." + std::to_string(at.nanoseconds);
}

// Any optional text the records hold: a std::optional, a box or a hash.
template <class Optional>
std::string optional_text(const Optional& text) {
    // A missing value still prints a mark, so the columns after it keep their places in the line.
    if (!text)
        return "-";
    // The choice is made at compile time and the other branch is not instantiated for that type,
    // so a box or std::optional needs no str() and the hash type need not convert to a
    // string_view.
    if constexpr (std::is_same_v<Optional, OptionalHashText>)
        return text.value().str();
    else
        return std::string(std::string_view(*text));
}

}  // namespace

int main(int argc, char** argv) {
    // Any other argument count leaves the mode empty, which the next test refuses; argv[1] is
    // therefore read only when it exists.
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "full" && mode != "metadata") {
        std::fprintf(stderr, "usage: scan-dump <folder> full|metadata\n");
        return 1;
    }
    scanner::ScanConfig config;
    config.root = argv[1];
    // The folder's text, exactly as typed, doubles as the volume id.
    config.volume_id = argv[1];
    if (mode == "full")
        config.mode = scanner::Full{};
    else
        config.mode = scanner::MetadataOnly{};
    // An empty result means a cancelled scan and ends with status 1. Errors met on single paths
    // arrive inside the result, are printed further down and leave the exit status at 0.
    auto result = scanner::scan_with_controls(config, std::nullopt, {});
    if (!result) {
        std::fprintf(stderr, "the scan was cancelled\n");
        return 1;
    }
    // A look carries no path of its own: its index is a position in result->files, so the two
    // lists must come from the same result.
    for (const fingerprint::IndexedLook& at : result->image_looks) {
        const fingerprint::ImageLook& look = at.look;
        // Hashes are padded to 16 hexadecimal digits and widened to the type %llx expects. The x
        // between the two %u is literal, giving 640x480, and %a writes 0.5 as 0x1p-1.
        std::printf(
            "look\t%s\t%016llx\t%016llx\t%016llx\t%ux%u\t%a\t%a\t%a\t%a\t%a\t%a\t%d%d",
            result->files[at.index].path.c_str(), static_cast<unsigned long long>(look.view_hash),
            static_cast<unsigned long long>(look.column_hash),
            static_cast<unsigned long long>(look.cosine_hash), look.size.width, look.size.height,
            look.aspect, look.kept_share, look.chroma_blue, look.chroma_red, look.colourfulness,
            look.strongest_colour, look.trimmed ? 1 : 0, look.flat ? 1 : 0);
        // Each band adds one more tab-separated field, aspect:view:cosine, after the fixed ones.
        for (const auto& band : look.bands)
            std::printf("\t%d:%016llx:%016llx", band.aspect,
                        static_cast<unsigned long long>(band.view_hash),
                        static_cast<unsigned long long>(band.cosine_hash));
        // Viewing both layouts as spans lets one loop print them, chroma first. Each layout is one
        // field with a comma after every cell, the last included, so cells 3 and -1 print as
        // "3,-1,".
        for (const auto& cells : {std::span<const std::int8_t>(look.chroma_layout),
                                  std::span<const std::int8_t>(look.grey_layout)}) {
            std::printf("\t");
            for (const std::int8_t cell : cells)
                std::printf("%d,", cell);
        }
        std::printf("\n");
    }
    for (const scanner::ScannedFile& file : result->files) {
        // The temporary strings behind these c_str() pointers live until the whole printf call
        // ends, so they may be built in place; moving one into an earlier statement would leave
        // its pointer dangling.
        std::printf(
            "file\t%s\t%s\t%llu\t%llu\t%s\t%s\t%s\t%s\t%d\t%s\t%d\t%s\n", file.path.c_str(),
            std::string(file.relative_path).c_str(), static_cast<unsigned long long>(file.size),
            static_cast<unsigned long long>(file.allocated_size), instant(file.modified_at).c_str(),
            file.created_at ? instant(*file.created_at).c_str() : "-",
            optional_text(file.extension).c_str(), std::string(file.mime_type).c_str(),
            file.is_sacred ? 1 : 0, optional_text(file.blake3_hash).c_str(),
            file.blake3_hash_is_sampled ? 1 : 0, optional_text(file.perceptual_hash).c_str());
    }
    for (const scanner::ScanError& error : result->errors)
        std::printf("error\t%s\t%s\n", error.path.c_str(), error.message.c_str());
    // These are the scan's own counters, not a recount of the lines above, so a difference between
    // the two shows in the output.
    std::printf("totals\t%llu files\t%llu dirs\t%llu bytes\t%llu allocated\t%llu sparse\n",
                static_cast<unsigned long long>(result->file_count),
                static_cast<unsigned long long>(result->dir_count),
                static_cast<unsigned long long>(result->total_size_bytes),
                static_cast<unsigned long long>(result->total_allocated_bytes),
                static_cast<unsigned long long>(result->sparse_bytes));
    return 0;
}
