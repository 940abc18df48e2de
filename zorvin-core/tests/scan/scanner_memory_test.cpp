// The scan when memory runs out on one file: a program of its own, because
// it replaces the global allocator with one that can be told to refuse every
// request from some size on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>

#include "support/image_files.hpp"
#include "support/scanned_files.hpp"
#include "support/temp_dir.hpp"
#include "zorvin/scan/scanner.hpp"

// GCC sees the free() inside the replaced operator delete and takes it for
// a mismatch with new; here both sides are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// 0: every request is served.
std::atomic<std::size_t> refuse_from{0};

}  // namespace

void* operator new(std::size_t size) {
    const std::size_t limit = refuse_from.load(std::memory_order_relaxed);
    if (limit != 0 && size >= limit)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The no-throw form too (std::stable_sort takes its buffer so): left to the
// sanitizer's allocator, its memory would come back through our delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zorvin::scanner {
namespace {

namespace fs = std::filesystem;

// Refuses from `from` bytes on (0: not yet) until it goes out of scope.
struct RefusedAllocations {
    explicit RefusedAllocations(std::size_t from) { refuse_from = from; }
    ~RefusedAllocations() { refuse_from = 0; }
};

TEST(ScanUnderMemoryPressure, AnAllocationFailureIsThatFilesAlone) {
    testing::TempDir dir;
    // A row of a million pixels: its decoder asks for 3 MB at once.
    const auto wide = testing::grey_image(1'000'000, 1, [](std::uint32_t x, std::uint32_t) {
        return static_cast<std::uint8_t>(x % 256);
    });
    testing::write_bmp(dir / "wide.bmp", wide);
    const auto small = testing::grey_image(90, 64, [](std::uint32_t x, std::uint32_t) {
        return static_cast<std::uint8_t>(230 - 2 * x);
    });
    testing::write_bmp(dir / "small.bmp", small);
    testing::write_file(dir / "notes.txt", "plain text");

    ScanConfig config;
    config.root = dir.path();
    config.volume_id = "vol-1";
    config.mode = Full{};
    std::optional<ScanResult> result;
    {
        const RefusedAllocations refused(2 << 20);
        ::testing::internal::CaptureStderr();
        result = scan_with_controls(config, std::nullopt, {});
        ::testing::internal::GetCapturedStderr();
    }
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->files.size(), 3u);
    const ScannedFile* wide_file = testing::find_scanned(*result, "wide.bmp");
    ASSERT_NE(wide_file, nullptr);
    EXPECT_TRUE(wide_file->blake3_hash.has_value());
    // The fingerprint failed as a decode failure does: absent.
    EXPECT_FALSE(wide_file->perceptual_hash.has_value());
    EXPECT_EQ(testing::find_scanned(*result, "small.bmp")->perceptual_hash, "ffffffffffffffff");
    EXPECT_TRUE(testing::find_scanned(*result, "notes.txt")->blake3_hash.has_value());
}

// Refusals from the moment the per-file phase starts: a file whose long path
// cannot even be copied fails inside its own work, past the decoders' guard.
TEST(ScanUnderMemoryPressure, AFailureAnywhereInOneFilesWorkLeavesTheOthers) {
    testing::TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 18; ++i)
        deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    testing::write_file(deep / "far.txt", "far away");
    testing::write_file(dir / "near.txt", "near");
    testing::write_file(dir / "also-near.txt", "also near");

    ScanConfig config;
    config.root = dir.path();
    config.volume_id = "vol-1";
    config.mode = Full{};
    ScanControls controls;
    controls.progress =
        std::make_shared<std::function<void(ScanProgress)>>([](const ScanProgress& progress) {
            if (progress.stage == "scan" && progress.processed_files == 0)
                refuse_from = 3000;
        });
    std::optional<ScanResult> result;
    {
        const RefusedAllocations refused(0);
        ::testing::internal::CaptureStderr();
        result = scan_with_controls(config, std::nullopt, controls);
        ::testing::internal::GetCapturedStderr();
    }
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->files.size(), 2u);
    EXPECT_NE(testing::find_scanned(*result, "near.txt"), nullptr);
    EXPECT_NE(testing::find_scanned(*result, "also-near.txt"), nullptr);
    // Not even its error could be made: it is counted among the skipped.
    ASSERT_FALSE(result->errors.empty());
    EXPECT_TRUE(result->errors.back().message.starts_with("1 files skipped"))
        << result->errors.back().message;
}

}  // namespace
}  // namespace zorvin::scanner
