// Bench tool: every stored file node, edge, cluster, hash-index list and
// checkpoint row of a pipeline's database read back and written again, one
// line per row ("table<TAB>key<TAB>text"), and how many rows came out other
// than stored. The lines of two builds over one database show whether their
// writers give the same bytes.
//   json-reencode <scan.db> <out.txt>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zorvin/base/record.hpp"
#include "zorvin/graph/graph.hpp"
#include "zorvin/graph/store.hpp"

using namespace zorvin;

namespace {

// A failed parse or write does not stop the run: the error text takes the value's place, so it
// appears on the row's output line and is compared with the stored text like any other result.
template <class T>
std::function<std::string(std::string_view)> reencoder() {
    return [](std::string_view stored) -> std::string {
        auto value = record::from_json<T>(stored);
        if (!value)
            return "unreadable: " + value.error().message();
        auto text = record::to_json(*value);
        return text ? *text : "unwritable: " + text.error().message();
    };
}

// The checkpoint table mixes two row types told apart by key alone: a key such as "::file::a/b" is
// read as an entry, every other key as the checkpoint's meta record.
std::string reencode_checkpoint(std::string_view key, std::string_view stored) {
    if (key.starts_with("::file::"))
        return reencoder<store::CheckpointEntry>()(stored);
    return reencoder<store::CheckpointMeta>()(stored);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: json-reencode <scan.db> <out.txt>\n");
        return 2;
    }
    sqlite3* db = nullptr;
    // Read-only, so the tool cannot alter the rows it compares.
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    // Binary mode keeps newlines untranslated, which a byte comparison of two outputs relies on.
    std::ofstream out(argv[2], std::ios::binary);
    const std::pair<const char*, std::function<std::string(std::string_view, std::string_view)>>
        tables[] = {
            {"file_nodes", [](auto, auto stored) { return reencoder<graph::FileNode>()(stored); }},
            {"edges", [](auto, auto stored) { return reencoder<graph::Edge>()(stored); }},
            {"clusters", [](auto, auto stored) { return reencoder<graph::ClusterNode>()(stored); }},
            {"hash_index",
             [](auto, auto stored) { return reencoder<std::vector<graph::NodeId>>()(stored); }},
            {"scan_checkpoint", reencode_checkpoint},
        };
    int status = 0;
    for (const auto& [table, reencode] : tables) {
        // A fixed row order lets the outputs of two runs be compared line by line.
        const std::string sql = std::string("SELECT key, value FROM ") + table + " ORDER BY key";
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", table, sqlite3_errmsg(db));
            return 1;
        }
        std::size_t count = 0;
        std::size_t changed = 0;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            // Both views point into memory that SQLite owns and stay valid only until the next
            // step or the finalize, so the row must be used up within this pass.
            const std::string_view key(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)),
                                       static_cast<std::size_t>(sqlite3_column_bytes(rows, 0)));
            const std::string_view stored(static_cast<const char*>(sqlite3_column_blob(rows, 1)),
                                          static_cast<std::size_t>(sqlite3_column_bytes(rows, 1)));
            const std::string text = reencode(key, stored);
            ++count;
            // Adds 0 or 1. The comparison is byte for byte, so JSON of the same meaning with other
            // spacing or member order counts as changed.
            changed += text != stored;
            out << table << '\t' << key << '\t' << text << '\n';
        }
        sqlite3_finalize(rows);
        std::printf("%s: %zu rows, %zu written other than stored\n", table, count, changed);
        // One changed row makes the exit status 1, but the remaining tables are still processed; a
        // failed query above ends the run at once.
        if (changed != 0)
            status = 1;
    }
    sqlite3_close(db);
    return status;
}
