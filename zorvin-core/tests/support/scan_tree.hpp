// A real full scan of a folder into a store, with the built-in bundle's
// protected paths, its progress lines kept off the test output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "zorvin/graph/store.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace zorvin::testing {

inline void scan_tree(const std::filesystem::path& root, store::GraphStore& store,
                      const policy::SacredPathConfig& sacred) {
    scanner::ScanConfig config;
    config.root = root;
    config.volume_id = root.string();
    config.sacred_paths = sacred;
    config.mode = scanner::Full{};
    ::testing::internal::CaptureStderr();
    auto scanned = pipeline::scan_into_store(config, store, pipeline::PipelineOptions{}, {});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(scanned) << scanned.error().message();
}

}  // namespace zorvin::testing
