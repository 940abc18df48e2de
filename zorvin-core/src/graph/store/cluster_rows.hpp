// Cluster rows made from a ClusterSource: each cluster's text is put
// together from its text without members and its members' ids, so a
// cluster of a million members is never held as a record; in a compact
// table a large row is written into place in pieces, so only SQLite's own
// assembly of the row holds it whole, for a moment.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "graph/store/database.hpp"

namespace zorvin::store {

// Writes the rows of the clusters begin .. end - 1 of `source` into `table`,
// in key order, inside the caller's transaction. The bytes of each row are
// those of the cluster encoded whole.
std::expected<void, StoreError> write_cluster_rows(sqlite::Connection& db, std::string_view table,
                                                   const ClusterSource& source, std::size_t begin,
                                                   std::size_t end);

}  // namespace zorvin::store
