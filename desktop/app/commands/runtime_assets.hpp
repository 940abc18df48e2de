// The documents the core reads from files (policy bundle, report schema,
// report page template), written out from their built-in copies into a
// runtime assets folder and kept current; and the small helpers several
// commands share. Each returns its result or one message text, which the
// calling command passes on unchanged.
//
// The folder is private to the user: $XDG_RUNTIME_DIR/quillmoor-zorvin-runtime-assets,
// else quillmoor-zorvin-runtime-assets-<uid> in $TMPDIR or /tmp, created
// with mode 0700 and refused unless it is a real folder owned by this user and
// closed to others. The policy bundle read back from it decides which files
// are protected, so nobody else may be able to plant or change it; a link
// planted in an asset's place is replaced, never written through. Stateless;
// safe from several threads (concurrent writers write the same bytes, each
// by atomic replacement).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zorvin/base/json.hpp"
#include "zorvin/graph/store.hpp"
#include "zorvin/policy/policy.hpp"

namespace zorvin::desktop::commands {

inline constexpr std::string_view kBundleAsset = "bundle.toml";
inline constexpr std::string_view kReportSchemaAsset = "zorvin-report-schema-v1.json";
inline constexpr std::string_view kReportTemplateAsset = "zorvin-report-final.html";

// The runtime assets folder, created if missing and checked to be private.
std::expected<std::filesystem::path, std::string> runtime_assets_dir();

// Makes sure the asset file `name` holds exactly the built-in copy of that
// name (a resource of the core) and returns its path.
std::expected<std::filesystem::path, std::string> ensure_runtime_asset(std::string_view name);

// Writes out "bundle.toml" and loads it.
std::expected<policy::BundleConfig, std::string> load_runtime_bundle();

// What a command does with a scan database it opens.
enum class StoreUse { Read, Write };

// Opens a scan database that must already exist; never creates one. Read:
// read-only, nothing written or made beside it; Write: the same check first.
// A file that is not a scan database is refused ("not a scan database:
// {path}") before anything is written to it. The store holds the database's
// lock until the caller drops it. A store this process keeps open between
// calls (held_store.hpp) gives the file up first, so the open never waits
// for it.
std::expected<store::GraphStore, std::string> open_existing_store(const std::filesystem::path& path,
                                                                  StoreUse use = StoreUse::Read);
// The same without asking the held stores: for a HeldStore itself.
std::expected<store::GraphStore, std::string> open_scan_database(const std::filesystem::path& path,
                                                                 StoreUse use);

// Creates the folder that will hold `path`, with its missing ancestors.
std::expected<void, std::string> ensure_parent(const std::filesystem::path& path);

}  // namespace zorvin::desktop::commands
