/*
 * Decides whether a requested path lies inside a root directory by comparing where both really are
 * once links are followed. Checks on the text come first, then real_location resolves root and
 * request alike and contains compares the results. A file system error on the way ends in the same
 * refusal as a path outside.
 */
#include "fs_scope.hpp"

#include <algorithm>
#include <system_error>

namespace zorvin::desktop {
namespace fs = std::filesystem;

namespace {

std::string refusal(const fs::path& requested) {
    return "forbidden path: " + requested.string() + " is outside the application data directory";
}

// The real location of a path that may not exist: its longest existing prefix
// with links resolved, then the rest appended unchanged.
std::expected<fs::path, std::error_code> real_location(const fs::path& path) {
    fs::path existing = path;
    fs::path rest;
    std::error_code ec;
    // With /data/app present and new/x.txt below it missing, the loop strips x.txt, then new, and
    // rest becomes new/x.txt. The link itself is tested, not its target, so a dangling link counts
    // as existing and canonical then fails on it.
    while (!fs::exists(fs::symlink_status(existing, ec)) || ec) {
        if (!existing.has_relative_path())
            break;
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    fs::path real = fs::canonical(existing, ec);
    if (ec)
        return std::unexpected(ec);
    return rest.empty() ? real : real / rest;
}

// Compares whole components: /data/app2 is not inside /data/app, while the root itself is.
bool contains(const fs::path& root, const fs::path& path) {
    auto [root_end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

}  // namespace

std::expected<fs::path, std::string> resolve_in_scope(const fs::path& root,
                                                      const fs::path& requested) {
    if (!requested.is_absolute())
        return std::unexpected(refusal(requested));
    // Has to precede the normalising, which would fold link/.. away as text and hide the component
    // from this test.
    for (const auto& part : requested) {
        if (part == "..")
            return std::unexpected(refusal(requested));
    }
    fs::path clean = requested.lexically_normal();
    if (!clean.empty() && clean.filename().empty())
        clean = clean.parent_path();
    auto real_root = real_location(root.lexically_normal());
    auto real_path = real_location(clean);
    if (!real_root || !real_path || !contains(*real_root, *real_path)) {
        return std::unexpected(refusal(requested));
    }
    return clean;
}

}  // namespace zorvin::desktop
