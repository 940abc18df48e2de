// The records of the shell's own services, as the page sends and receives them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "page_bridge.hpp"
#include "zorvin/base/json.hpp"
#include "zorvin/base/record.hpp"

namespace zorvin::desktop {

/// One call from the page.
struct PageCall {
    std::string cmd;
    // Left as a raw tree because its shape depends on cmd: the services decode it into the records
    // below, and a dispatcher command receives it as it is.
    json::Value args;
};

// Shared by fs|exists and fs|read_dir. The path is as the page sent it and goes through
// resolve_in_scope before use.
struct PathArgs {
    std::filesystem::path path;
};

struct MkdirArgs {
    std::filesystem::path path;
    // False makes one level only, and then the parent has to exist.
    bool recursive = false;
};

struct OpenDialogArgs {
    std::string title;
    bool directory = false;
    // Read only so that true can be refused; DialogRequest has no member for it.
    bool multiple = false;
    std::vector<FileFilter> filters;
};

struct SaveDialogArgs {
    std::string title;
    // Without a value the dialog request gets an empty proposed name.
    std::optional<std::string> defaultPath;
    std::vector<FileFilter> filters;
};

struct MessageDialogArgs {
    std::string message;
    std::optional<std::string> title;
};

// fs_read_dir fills this with designated initializers, which must follow the declaration order, so
// reordering the members means changing that code too.
struct DirEntry {
    std::string name;
    bool isFile = false;
    bool isDirectory = false;
    // Can be true together with one of the flags above, since those describe the link's target.
    bool isSymlink = false;
};

}  // namespace zorvin::desktop

namespace zorvin::record {

// The strings in these descriptions are the JSON keys, tied to members by pointer: renaming a
// member leaves the page's format alone, changing a string changes it.
template <>
struct Describe<desktop::PageCall> {
    static constexpr std::string_view name = "PageCall";
    static constexpr auto fields = std::make_tuple(field("cmd", &desktop::PageCall::cmd),
                                                   defaulted("args", &desktop::PageCall::args));
};
template <>
struct Describe<desktop::PathArgs> {
    static constexpr std::string_view name = "PathArgs";
    static constexpr auto fields = std::make_tuple(field("path", &desktop::PathArgs::path));
};
template <>
struct Describe<desktop::MkdirArgs> {
    static constexpr std::string_view name = "MkdirArgs";
    static constexpr auto fields =
        std::make_tuple(field("path", &desktop::MkdirArgs::path),
                        defaulted("recursive", &desktop::MkdirArgs::recursive));
};
// FileFilter is declared with the dialog types in page_bridge.hpp; it is described here because
// the open and save arguments contain lists of it.
template <>
struct Describe<desktop::FileFilter> {
    static constexpr std::string_view name = "FileFilter";
    static constexpr auto fields =
        std::make_tuple(field("name", &desktop::FileFilter::name),
                        field("extensions", &desktop::FileFilter::extensions));
};
template <>
struct Describe<desktop::OpenDialogArgs> {
    static constexpr std::string_view name = "OpenDialogArgs";
    static constexpr auto fields =
        std::make_tuple(field("title", &desktop::OpenDialogArgs::title),
                        defaulted("directory", &desktop::OpenDialogArgs::directory),
                        defaulted("multiple", &desktop::OpenDialogArgs::multiple),
                        defaulted("filters", &desktop::OpenDialogArgs::filters));
};
template <>
struct Describe<desktop::SaveDialogArgs> {
    static constexpr std::string_view name = "SaveDialogArgs";
    static constexpr auto fields =
        std::make_tuple(field("title", &desktop::SaveDialogArgs::title),
                        field("defaultPath", &desktop::SaveDialogArgs::defaultPath),
                        defaulted("filters", &desktop::SaveDialogArgs::filters));
};
template <>
struct Describe<desktop::MessageDialogArgs> {
    static constexpr std::string_view name = "MessageDialogArgs";
    static constexpr auto fields =
        std::make_tuple(field("message", &desktop::MessageDialogArgs::message),
                        field("title", &desktop::MessageDialogArgs::title));
};
// Serves encoding: this record goes out to the page in the fs|read_dir reply, while those above
// are decoded from it.
template <>
struct Describe<desktop::DirEntry> {
    static constexpr std::string_view name = "DirEntry";
    static constexpr auto fields = std::make_tuple(
        field("name", &desktop::DirEntry::name), field("isFile", &desktop::DirEntry::isFile),
        field("isDirectory", &desktop::DirEntry::isDirectory),
        field("isSymlink", &desktop::DirEntry::isSymlink));
};

}  // namespace zorvin::record
