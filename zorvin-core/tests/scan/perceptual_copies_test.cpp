// Copies stored turned with an EXIF orientation tag, through a whole scan:
// compared as a viewer shows them, while the stored hash stays the hash of
// the stored pixels.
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

TEST(PerceptualOrientation, ACopyStoredTurnedWithAnyTagJoinsTheUprightOne) {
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

}  // namespace
}  // namespace zorvin::pipeline
