// What an open GraphStore holds, and the table names every operation uses.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/unique_fd.hpp"
#include "graph/store/registry.hpp"
#include "graph/store/sqlite.hpp"
#include "zorvin/graph/store.hpp"

namespace zorvin::store {

struct detail::LockFile {
    zorvin::detail::UniqueFd fd;  // closing it releases the flock
};

struct detail::Database {
    // Declared first so it is released last, after the connection closed.
    OpenFileClaim claim;
    sqlite::Connection connection;
    std::filesystem::path path;  // as it was opened
};

namespace table {
inline constexpr std::string_view kFileNodes = "file_nodes";
inline constexpr std::string_view kDirNodes = "dir_nodes";
inline constexpr std::string_view kClusters = "clusters";
inline constexpr std::string_view kEdges = "edges";
inline constexpr std::string_view kHashIndex = "hash_index";
// Made with the others and kept by clear_all; no operation writes or reads it.
inline constexpr std::string_view kVolumes = "volumes";
inline constexpr std::string_view kUserDecisions = "user_decisions";
inline constexpr std::string_view kScanCheckpoint = "scan_checkpoint";
// The review module's rows (GraphStore::review_rows); emptied by every other
// writer of what findings are built from.
inline constexpr std::string_view kReviewQueue = "review_queue";

// In the order they are created.
inline constexpr std::array<std::string_view, 9> kAll{
    kFileNodes, kDirNodes,      kClusters,       kEdges,       kHashIndex,
    kVolumes,   kUserDecisions, kScanCheckpoint, kReviewQueue,
};
}  // namespace table

// The engine's failure as a store error.
inline StoreError database_error(const sqlite::EngineError& error) {
    return StoreError::database(error.text);
}

// Steps `stmt`: whether it gave a row, or the engine's failure.
inline std::expected<bool, StoreError> step(sqlite::Statement& stmt) {
    auto row = stmt.step();
    if (!row)
        return std::unexpected(database_error(row.error()));
    return *row;
}

}  // namespace zorvin::store
