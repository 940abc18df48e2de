/*
 * Resolves and checks a private folder, brings built-in assets up to date in it, and opens scan
 * databases for the commands. load_runtime_bundle() goes through ensure_runtime_asset(), which
 * goes through runtime_assets_dir(), so the folder's checks are repeated on each load before a
 * file in it is read or written. Failures travel up as finished message texts, and the first one
 * ends the chain.
 */
#include "commands/runtime_assets.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "commands/held_store.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/os_error.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/resources.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::desktop::commands {

namespace {

constexpr std::string_view kAssetsDirName = "quillmoor-zorvin-runtime-assets";
// 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr std::size_t kMaxAssetBytes = std::size_t{64} << 20;

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty or relative value counts as unset, so the folder does not depend on the current
    // directory.
    if (value == nullptr || *value != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path assets_dir_location() {
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR"))
        return *runtime / kAssetsDirName;
    const std::filesystem::path temp = absolute_env("TMPDIR").value_or("/tmp");
    // The temp folder may be shared between users, so the user id keeps their folders apart.
    return temp / (std::string(kAssetsDirName) + "-" + std::to_string(::geteuid()));
}

}  // namespace

std::expected<std::filesystem::path, std::string> runtime_assets_dir() {
    const std::filesystem::path dir = assets_dir_location();
    const std::string failed = "failed to create runtime asset dir " + paths::display(dir) + ": ";
    std::error_code ec;
    // The error is not looked at here: if the parent is still missing, the mkdir below fails and
    // its errno is reported.
    std::filesystem::create_directories(dir.parent_path(), ec);
    // Mode 0700 applies from the moment of creation, leaving no time in which others could enter.
    // EEXIST goes on to the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(failed + os_error::describe(errno));
    // Someone else may have made the folder first, or put a link in its place.
    struct stat info {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &info) != 0)
        return std::unexpected(failed + os_error::describe(errno));
    // 077 covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused. An
    // existing folder that is too open is not repaired.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::unexpected(failed + "it is not a folder that only this user can open");
    return dir;
}

std::expected<std::filesystem::path, std::string> ensure_runtime_asset(std::string_view name) {
    const std::optional<std::string_view> builtin = resources::find(name);
    if (!builtin)
        return std::unexpected("no built-in runtime asset " + std::string(name));
    const std::filesystem::path dir = ZORVIN_TRY(runtime_assets_dir());
    const std::filesystem::path path = dir / name;

    struct stat info {};
    bool current = false;
    // A missing file or a link skips the read and leaves current false, so it is written anew
    // below.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        // Far longer than any built-in asset: it differs, and is not read whole.
        auto bytes = fsops::read_regular(path, fsops::LinkRule::RefuseLast, kMaxAssetBytes);
        const std::string failed = "failed to read runtime asset " + paths::display(path) + ": ";
        // A file over the limit only counts as outdated and is replaced; other read errors are
        // returned and the file is left as it is.
        if (!bytes && bytes.error().errnum() != EFBIG)
            return std::unexpected(failed + bytes.error().os_text());
        if (bytes && !text::is_valid_utf8(*bytes))
            return std::unexpected(failed + "stream did not contain valid UTF-8");
        // The whole content is compared, so a matching file is not rewritten.
        current = bytes && *bytes == *builtin;
    }
    if (!current) {
        // Replaces a file or a link by a new private file; never writes through a link.
        if (auto written = fsops::atomic_replace(path, *builtin); !written)
            return std::unexpected("failed to write runtime asset " + paths::display(path) + ": " +
                                   written.error().os_text());
    }
    return path;
}

std::expected<policy::BundleConfig, std::string> load_runtime_bundle() {
    const std::filesystem::path path = ZORVIN_TRY(ensure_runtime_asset(kBundleAsset));
    auto bundle = policy::load_bundle(path);
    if (!bundle)
        return std::unexpected("failed to load bundle: " + bundle.error().message());
    return std::move(*bundle);
}

std::expected<store::GraphStore, std::string> open_existing_store(const std::filesystem::path& path,
                                                                  StoreUse use) {
    give_up_held_stores(path);
    return open_scan_database(path, use);
}

std::expected<store::GraphStore, std::string> open_scan_database(const std::filesystem::path& path,
                                                                 StoreUse use) {
    struct stat info {};
    // stat follows links, so a link to a database is accepted and a dangling one counts as
    // missing.
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected("graph db does not exist: " + paths::display(path));
    const auto failed = [](const store::StoreError& error) {
        // This message already names the file and goes out without the prefix.
        if (error.kind() == store::StoreError::Kind::NotScanDatabase)
            return error.message();
        return "failed to open graph db: " + error.message();
    };
    {
        auto store = store::GraphStore::open_for_reading(path);
        if (!store)
            return std::unexpected(failed(store.error()));
        // For Read this store is the result. For Write it is destroyed at the end of the block,
        // which gives up its lock before the second open.
        if (use == StoreUse::Read)
            return std::move(*store);
    }  // checked, and closed again before it is opened to be written
    auto writable = store::GraphStore::open(path);
    if (!writable)
        return std::unexpected(failed(writable.error()));
    return std::move(*writable);
}

std::expected<void, std::string> ensure_parent(const std::filesystem::path& path) {
    const std::optional<std::filesystem::path> parent = paths::parent(path);
    // A bare name such as "scan.db" has no folder part, so there is nothing to create.
    if (!parent || parent->empty())
        return {};
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
    // A folder that already exists sets no error.
    if (ec)
        return std::unexpected("failed to create " + paths::display(*parent) + ": " +
                               os_error::describe(ec.value()));
    return {};
}

}  // namespace zorvin::desktop::commands
