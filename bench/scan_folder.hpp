// What the whole-scan bench tools share: a full scan of one folder (full
// mode, profile full, the built-in protection patterns) into an open scan
// database, and the way they give up.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>

#include "zorvin/base/resources.hpp"
#include "zorvin/policy/policy.hpp"
#include "zorvin/scan/pipeline.hpp"

namespace zorvin::bench {

inline std::expected<pipeline::PipelineResult, std::string> scan_folder(
    const std::filesystem::path& folder, store::GraphStore& store) {
    scanner::ScanConfig config;
    config.root = folder;
    config.volume_id = folder.string();
    config.mode = scanner::Full{};
    auto bundle = policy::parse_bundle(*resources::find("bundle.toml"), "bundle.toml");
    if (bundle)
        config.sacred_paths = bundle->sacred_paths;
    auto result = pipeline::scan_into_store(config, store, {}, {});
    if (!result)
        return std::unexpected(result.error().message());
    return std::move(*result);
}

// Says why on standard error; the tool's exit status.
inline int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace zorvin::bench
