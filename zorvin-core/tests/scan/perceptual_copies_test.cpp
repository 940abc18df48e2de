// Copies that a viewer shows as the same picture, through a whole scan: a
// copy stored turned with an EXIF orientation tag (compared as a viewer
// shows it, while the stored hash stays the hash of the stored pixels), one
// with bars, a crop to another aspect; and look-alikes that must stay apart.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/builtin_bundle.hpp"
#include "support/image_files.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace zorvin::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::RgbImage;
using testing::TempDir;

// A colourful picture with shapes at every scale, as the scene seen at
// (u, v) in [0, 1] x [0, 1 / aspect]; `seed` makes another picture.
RgbImage scene(std::uint32_t width, std::uint32_t height, int seed, double left = 0, double top = 0,
               double span = 1) {
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = left + span * (x + 0.5) / width;
            const double v = top + span * (y + 0.5) / width;
            const double a =
                std::sin(u * (7 + seed) + v * (3 + 2 * seed)) + std::cos(v * (11 - seed) - u * 5) +
                ((u - 0.3 * seed) * (u - 0.3 * seed) + (v - 0.4) * (v - 0.4) < 0.04 ? 1.5 : 0.0);
            const double b = std::cos(u * (13 + 3 * seed) - v * 4) + std::sin(v * 9 + seed);
            auto level = [](double t) {
                return static_cast<std::uint8_t>(std::clamp(128.0 + 60.0 * t, 0.0, 255.0));
            };
            std::uint8_t* pixel = &image.rgb[(std::size_t{y} * width + x) * 3];
            pixel[0] = level(a);
            pixel[1] = level(0.5 * (a + b));
            pixel[2] = level(b);
        }
    return image;
}

// The image with pixel (x, y) taken from the source at at(x, y).
template <class At>
RgbImage remapped(const RgbImage& source, std::uint32_t width, std::uint32_t height, At at) {
    RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto [sx, sy] = at(x, y);
            std::copy_n(&source.rgb[(std::size_t{sy} * source.width + sx) * 3], 3,
                        &out.rgb[(std::size_t{y} * width + x) * 3]);
        }
    return out;
}

RgbImage mirrored(const RgbImage& i) {
    return remapped(i, i.width, i.height, [&](std::uint32_t x, std::uint32_t y) {
        return std::pair{i.width - 1 - x, y};
    });
}
RgbImage flipped(const RgbImage& i) {
    return remapped(i, i.width, i.height, [&](std::uint32_t x, std::uint32_t y) {
        return std::pair{x, i.height - 1 - y};
    });
}
RgbImage transposed(const RgbImage& i) {
    return remapped(i, i.height, i.width, [](std::uint32_t x, std::uint32_t y) {
        return std::pair{y, x};
    });
}
// Turned a quarter clockwise.
RgbImage turned(const RgbImage& i) {
    return mirrored(transposed(i));
}

// The pixels a camera stores for `upright` when it records `orientation`:
// turned back the other way from what the tag asks a viewer to do.
RgbImage stored_for(const RgbImage& upright, int orientation) {
    switch (orientation) {
        case 2:
            return mirrored(upright);
        case 3:
            return flipped(mirrored(upright));
        case 4:
            return flipped(upright);
        case 5:
            return transposed(upright);
        case 6:
            return turned(turned(turned(upright)));
        case 7:
            return flipped(mirrored(transposed(upright)));
        case 8:
            return turned(upright);
        default:
            return upright;
    }
}

// The image inside bars of one colour: `bars` pixels above and below
// (letterbox) or left and right (pillarbox).
RgbImage with_bars(const RgbImage& i, std::uint32_t bars, bool across, std::uint8_t shade) {
    const std::uint32_t w = across ? i.width : i.width + 2 * bars;
    const std::uint32_t h = across ? i.height + 2 * bars : i.height;
    RgbImage out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, shade)};
    for (std::uint32_t y = 0; y < i.height; ++y)
        std::copy_n(
            &i.rgb[std::size_t{y} * i.width * 3], i.width * 3,
            &out.rgb[((std::size_t{y} + (across ? bars : 0)) * w + (across ? 0 : bars)) * 3]);
    return out;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Writes `image` as a JPEG whose EXIF records `orientation`.
void write_tagged_jpeg(const fs::path& path, const RgbImage& image, int orientation) {
    testing::write_jpeg(path, image);
    write_all(path, testing::with_exif_orientation(read_all(path),
                                                   static_cast<std::uint16_t>(orientation)));
}

using Groups = std::set<std::set<std::string>>;

struct Scanned {
    Groups groups;                              // the file names of each perceptual group
    std::map<std::string, std::string> hashes;  // stored perceptual hash by file name
};

// A full scan of `root`.
Scanned scan_of(const TempDir& dir, const fs::path& root) {
    scanner::ScanConfig config;
    config.root = root;
    config.volume_id = root.string();
    config.sacred_paths = testing::builtin_bundle().sacred_paths;
    config.mode = scanner::Full{};
    auto store = store::GraphStore::open(dir / "scan.db").value();
    ::testing::internal::CaptureStderr();
    auto result = scan_into_store(config, store, PipelineOptions{}, {});
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result) << result.error().message();
    Scanned scanned;
    std::map<std::string, std::string> names;
    const auto nodes = store.list_file_nodes().value();
    for (const graph::FileNode& node : nodes) {
        names[node.id.value] = node.path.filename().string();
        scanned.hashes[node.path.filename().string()] =
            node.perceptual_hash ? *node.perceptual_hash : "";
    }
    const auto clusters = store.list_clusters().value();
    for (const graph::ClusterNode& cluster : clusters) {
        if (cluster.cluster_type != graph::ClusterType::PerceptualDuplicate)
            continue;
        std::set<std::string> members;
        for (const graph::NodeId& id : cluster.members)
            members.insert(names.at(id.value));
        scanned.groups.insert(members);
    }
    return scanned;
}

TEST(PerceptualCopies, ACopyStoredTurnedWithAnyTagJoinsTheUprightOne) {
    TempDir dir;
    const fs::path root = dir / "photos";
    fs::create_directories(root);
    const RgbImage upright = scene(240, 160, 1);
    testing::write_jpeg(root / "upright.jpg", upright);
    std::set<std::string> expected{"upright.jpg"};
    for (int orientation = 2; orientation <= 8; ++orientation) {
        const std::string name = "tagged" + std::to_string(orientation) + ".jpg";
        write_tagged_jpeg(root / name, stored_for(upright, orientation), orientation);
        expected.insert(name);
    }
    // The other formats that carry the tag: a PNG's eXIf chunk, a WebP's
    // EXIF chunk, a TIFF's own tag.
    const RgbImage six = stored_for(upright, 6);
    testing::write_png(root / "tagged.png", six);
    write_all(root / "tagged.png",
              testing::png_with_exif_orientation(read_all(root / "tagged.png"), 6));
    const RgbImage eight = stored_for(upright, 8);
    testing::write_webp(root / "tagged.webp", eight);
    write_all(root / "tagged.webp",
              testing::webp_with_exif_orientation(read_all(root / "tagged.webp"), eight.width,
                                                  eight.height, 8));
    expected.insert("tagged.png");
    expected.insert("tagged.webp");
    for (std::uint16_t orientation = 2; orientation <= 8; ++orientation) {
        const std::string name = "tagged" + std::to_string(orientation) + ".tif";
        // write_tiff stores a bottom-left image's rows from the bottom itself.
        const RgbImage stored =
            orientation == ORIENTATION_BOTLEFT ? upright : stored_for(upright, orientation);
        testing::write_tiff(root / name, stored,
                            {.rows_per_strip = 8, .tiled = false, .orientation = orientation});
        expected.insert(name);
    }
    // Stored turned without a tag, it is another picture; so is another
    // scene stored upright.
    testing::write_jpeg(root / "untagged.jpg", six);
    testing::write_jpeg(root / "other.jpg", scene(240, 160, 2));

    const Scanned scanned = scan_of(dir, root);
    EXPECT_EQ(scanned.groups, Groups{expected});
    // The stored hash is still that of the stored pixels: the tagged copy
    // and the untagged one store the same pixels.
    EXPECT_EQ(scanned.hashes.at("tagged6.jpg"), scanned.hashes.at("untagged.jpg"));
    EXPECT_NE(scanned.hashes.at("tagged6.jpg"), scanned.hashes.at("upright.jpg"));
}

TEST(PerceptualCopies, BarsOfAnyFlatColourOnAnySideAreNotPartOfThePicture) {
    TempDir dir;
    const fs::path root = dir / "photos";
    fs::create_directories(root);
    const RgbImage picture = scene(240, 160, 2);
    testing::write_jpeg(root / "picture.jpg", picture);
    testing::write_jpeg(root / "letterbox.jpg", with_bars(picture, 30, true, 0));
    testing::write_jpeg(root / "pillarbox.jpg", with_bars(picture, 50, false, 255));
    testing::write_png(root / "framed.png",
                       with_bars(with_bars(picture, 12, true, 90), 12, false, 90));
    // Another scene in the same bars is another picture.
    testing::write_jpeg(root / "other.jpg", with_bars(scene(240, 160, 5), 30, true, 0));
    EXPECT_EQ(scan_of(dir, root).groups,
              (Groups{{"picture.jpg", "letterbox.jpg", "pillarbox.jpg", "framed.png"}}));
}

TEST(PerceptualCopies, WhiteBarsEndingInsideAViewPixelDoNotTintThePicturesEdge) {
    // A smooth dark picture: the view's filter blends a white bar into the
    // picture's first columns, which would turn the first bit of each row.
    RgbImage picture{300, 200, std::vector<std::uint8_t>(300 * 200 * 3)};
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
            const double t = std::sin(x / 40.0 + y / 70.0) + std::cos(y / 25.0 - x / 90.0);
            std::uint8_t* pixel = &picture.rgb[(std::size_t{y} * 300 + x) * 3];
            pixel[0] = static_cast<std::uint8_t>(60 + 20 * t);
            pixel[1] = static_cast<std::uint8_t>(70 + 25 * t);
            pixel[2] = static_cast<std::uint8_t>(50 + 15 * t);
        }
    for (std::uint32_t bars : {23u, 31u, 45u, 52u}) {
        SCOPED_TRACE(bars);
        TempDir dir;
        const fs::path root = dir / "photos";
        fs::create_directories(root);
        testing::write_png(root / "picture.png", picture);
        testing::write_png(root / "pillarbox.png", with_bars(picture, bars, false, 255));
        testing::write_png(root / "letterbox.png", with_bars(picture, bars, true, 255));
        EXPECT_EQ(scan_of(dir, root).groups,
                  (Groups{{"picture.png", "pillarbox.png", "letterbox.png"}}));
    }
}

TEST(PerceptualCopies, ACropToAnotherAspectJoinsWhenItRemovesAtMostAFifth) {
    TempDir dir;
    const fs::path root = dir / "photos";
    fs::create_directories(root);
    // 3:2, and its middle at 16:9 (a sixth of the height gone) and 4:3 (an
    // eleventh of the width); at 1:1 a third is gone, too much to tell a
    // crop from another picture.
    testing::write_jpeg(root / "picture.jpg", scene(300, 200, 3));
    testing::write_jpeg(root / "wide.jpg", scene(300, 169, 3, 0, 31.0 / 600));
    testing::write_jpeg(root / "four-three.jpg", scene(267, 200, 3, 16.5 / 300, 0, 267.0 / 300));
    testing::write_jpeg(root / "square.jpg", scene(200, 200, 3, 50.0 / 300, 0, 200.0 / 300));
    EXPECT_EQ(scan_of(dir, root).groups, (Groups{{"picture.jpg", "wide.jpg", "four-three.jpg"}}));
}

TEST(PerceptualCopies, LookAlikesThatAreNotCopiesStayApart) {
    TempDir dir;
    const fs::path root = dir / "alike";
    fs::create_directories(root);
    // One gradient top to bottom and one left to right, in the same colours.
    auto gradient = [](bool down) {
        RgbImage image{320, 240, std::vector<std::uint8_t>(320 * 240 * 3)};
        for (std::uint32_t y = 0; y < 240; ++y)
            for (std::uint32_t x = 0; x < 320; ++x) {
                const double t = down ? y / 239.0 : x / 319.0;
                std::uint8_t* pixel = &image.rgb[(std::size_t{y} * 320 + x) * 3];
                pixel[0] = static_cast<std::uint8_t>(30 + 200 * t);
                pixel[1] = static_cast<std::uint8_t>(90 + 60 * t);
                pixel[2] = static_cast<std::uint8_t>(220 - 190 * t);
            }
        return image;
    };
    testing::write_jpeg(root / "down.jpg", gradient(true));
    testing::write_jpeg(root / "across.jpg", gradient(false));
    // Two ramps top to bottom of near colours, of hues 12 degrees apart;
    // one of them with more contrast is a copy still.
    auto ramp = [](double turn, double contrast) {
        RgbImage image{320, 240, std::vector<std::uint8_t>(320 * 240 * 3)};
        for (std::uint32_t y = 0; y < 240; ++y) {
            const double t = y / 239.0;
            const double hue = turn + 0.2 * t;
            const double chroma = contrast * (40 + 30 * t);
            const double luma = 128 + contrast * (60 * t - 30);
            // Rec. 709: red and blue from the luma and the chroma, then green.
            const double r = luma + 1.5748 * chroma * std::sin(hue);
            const double b = luma + 1.8556 * chroma * std::cos(hue);
            const double g = (luma - 0.2126 * r - 0.0722 * b) / 0.7152;
            for (std::uint32_t x = 0; x < 320; ++x) {
                std::uint8_t* pixel = &image.rgb[(std::size_t{y} * 320 + x) * 3];
                for (int c = 0; c < 3; ++c)
                    pixel[c] =
                        static_cast<std::uint8_t>(std::clamp(std::array{r, g, b}[c], 0.0, 255.0));
            }
        }
        return image;
    };
    testing::write_jpeg(root / "ramp.jpg", ramp(0.5, 1.0));
    testing::write_jpeg(root / "ramp-contrast.jpg", ramp(0.5, 1.2));
    testing::write_jpeg(root / "ramp-other.jpg", ramp(0.5 + 0.21, 1.0));
    // One icon in three colours: the colours swapped around.
    const RgbImage icon = scene(96, 96, 4);
    RgbImage green = icon;
    RgbImage blue = icon;
    for (std::size_t i = 0; i < icon.rgb.size(); i += 3) {
        green.rgb[i] = icon.rgb[i + 1];
        green.rgb[i + 1] = icon.rgb[i];
        blue.rgb[i] = icon.rgb[i + 2];
        blue.rgb[i + 2] = icon.rgb[i];
    }
    testing::write_png(root / "icon.png", icon);
    testing::write_png(root / "icon-green.png", green);
    testing::write_png(root / "icon-blue.png", blue);
    // Its grey copy is a copy still.
    RgbImage grey = icon;
    for (std::size_t i = 0; i < icon.rgb.size(); i += 3) {
        const auto luma = static_cast<std::uint8_t>(
            0.2126 * icon.rgb[i] + 0.7152 * icon.rgb[i + 1] + 0.0722 * icon.rgb[i + 2]);
        grey.rgb[i] = grey.rgb[i + 1] = grey.rgb[i + 2] = luma;
    }
    testing::write_png(root / "icon-grey.png", grey);
    EXPECT_EQ(scan_of(dir, root).groups,
              (Groups{{"icon.png", "icon-grey.png"}, {"ramp.jpg", "ramp-contrast.jpg"}}));
}

}  // namespace
}  // namespace zorvin::pipeline
