// Where a path lies among the places coding agents and their tools fill on a
// developer's disk: an Ollama model store, a Cargo build directory, a linked
// git worktree or a plain git repository.
//
// Answers come from the path text and from file-system probes made at the
// moment of the call; nothing is cached. No function fails: a probe that fails
// counts as a negative answer, and every probe follows symbolic links
// (src/scan/fs_probe.hpp). All functions are safe from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace zorvin::worktree_class {

struct LocationClass {
    // Declared in this order on purpose; classify_location tests OllamaModels
    // first, then CargoTarget, then the git kinds.
    enum class Kind {
        GitWorktree,   // the nearest directory with a ".git" entry has it as a file
        RepoRoot,      // ... has it as a directory
        Unclassified,  // none of the others
        CargoTarget,   // at or under a "target" directory beside a Cargo.toml file
        OllamaModels,  // inside an Ollama model store
    };

    Kind kind = Kind::Unclassified;
    // GitWorktree: the worktree root; RepoRoot: the repository root;
    // CargoTarget: the package root (the directory holding both "target" and
    // "Cargo.toml"). Empty for the other kinds.
    std::filesystem::path root = {};

    friend bool operator==(const LocationClass&, const LocationClass&) = default;
};

// What a directory's ".git" entry is (following symbolic links).
enum class GitEntry { File, Directory, Neither };

// OllamaModels by the path text, then CargoTarget, then the nearest
// directory at or above `path` (a file: from its folder), up to the
// file-system root, with a ".git" entry.
LocationClass classify_location(const std::filesystem::path& path);

// True when the lower-cased path text (backslashes read as "/") contains
// "/.ollama/models" or "/ollama/models/".
bool is_ollama_models_path(const std::filesystem::path& path);

// The parent of the nearest "target" component (at or above `path`, exact
// case) whose parent holds a regular file "Cargo.toml".
std::optional<std::filesystem::path> cargo_target_root(const std::filesystem::path& path);

GitEntry inspect_git_dir(const std::filesystem::path& directory);

}  // namespace zorvin::worktree_class
