/*
 * Classifies a path by its text and by what lies beside it and its parents on disk.
 * classify_location asks in a fixed order and the first match wins, so a build directory inside a
 * repository is a Cargo target, not part of the repository.
 */
#include "zorvin/scan/worktree_class.hpp"

#include <algorithm>
#include <string>

#include "fs_probe.hpp"
#include "zorvin/base/paths.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::worktree_class {

namespace fs = std::filesystem;

// Looks at the text alone, not the disk. The second pattern needs a slash after "models", so
// "/srv/ollama/models" itself does not match.
bool is_ollama_models_path(const fs::path& path) {
    std::string text = paths::display(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string lower = text::to_lower(text);
    return lower.find("/.ollama/models") != std::string::npos ||
           lower.find("/ollama/models/") != std::string::npos;
}

std::optional<fs::path> cargo_target_root(const fs::path& path) {
    for (std::optional<fs::path> current = path; current; current = paths::parent(*current)) {
        if (paths::file_name(*current) != "target")
            continue;
        const std::optional<fs::path> package = paths::parent(*current);
        // A "target" without a Cargo.toml beside it does not end the search; a higher one may
        // still match.
        if (package && fs_probe::is_file(*package / "Cargo.toml"))
            return package;
    }
    return std::nullopt;
}

GitEntry inspect_git_dir(const fs::path& directory) {
    const fs::path git = directory / ".git";
    // Git gives a linked worktree a .git file that points to the real directory.
    if (fs_probe::is_file(git))
        return GitEntry::File;
    if (fs_probe::is_dir(git))
        return GitEntry::Directory;
    return GitEntry::Neither;
}

LocationClass classify_location(const fs::path& path) {
    using Kind = LocationClass::Kind;
    if (is_ollama_models_path(path))
        return {Kind::OllamaModels};
    if (std::optional<fs::path> package = cargo_target_root(path))
        return {Kind::CargoTarget, std::move(*package)};

    fs::path start = path;
    // A file cannot hold a .git entry, so the search starts at its directory.
    if (fs_probe::is_file(path))
        start = paths::parent(path).value_or(path);
    for (std::optional<fs::path> current = start; current; current = paths::parent(*current)) {
        switch (inspect_git_dir(*current)) {
            case GitEntry::File:
                return {Kind::GitWorktree, *current};
            case GitEntry::Directory:
                return {Kind::RepoRoot, *current};
            case GitEntry::Neither:
                break;
        }
    }
    return {Kind::Unclassified};
}

}  // namespace zorvin::worktree_class
