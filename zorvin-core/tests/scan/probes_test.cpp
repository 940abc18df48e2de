// The file probes: cloud placeholders, Finder aliases and clone identities.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "zorvin/scan/apfs_clone.hpp"
#include "zorvin/scan/cloud_sparse.hpp"
#include "zorvin/scan/edge.hpp"

namespace zorvin {
namespace {

using testing::TempDir;

// The rows fit two rules: the last name ends in .icloud in any letter case, as x.ICLOUD does, or
// it starts with a dot and contains icloud, as .icloud-notes does. icloud.txt meets neither. A
// trailing slash does not hide the name, while a name holding the invalid UTF-8 byte 0xFF is
// refused although it ends in .icloud.
TEST(CloudSparse, PlaceholderNames) {
    const std::pair<const char*, bool> rows[] = {
        {"/a/.report.pdf.icloud", true},
        {"x.ICLOUD", true},
        {".icloud-notes", true},
        {"/a/.My iCloud stuff", true},
        {"icloud.txt", false},
        {"/a/report.pdf", false},
        {"/", false},
        {"/a/.hidden", false},
        {"/a/.x.icloud/", true},
        {"/a/.\xff.icloud", false},
    };
    for (const auto& [path, expected] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(cloud_sparse::is_icloud_placeholder(path), expected);
    }
}

TEST(Alias, DecidedByLinkExtensionMagicThenFinderInfo) {
    TempDir dir;
    // The content is plain text, so the extension alone, here in capitals, has to make this an
    // alias.
    testing::write_file(dir / "note.ALIAS", "plain text");
    testing::write_file(dir / "target", "plain text");
    std::filesystem::create_symlink(dir / "note.ALIAS", dir / "a.alias");
    // The explicit lengths keep the zero bytes; a string built from the bare literal would end at
    // the first one.
    testing::write_file(dir / "alias-data", std::string("alis\0\0\0\0", 8));
    testing::write_file(dir / "bookmark", std::string("book\0\0\0\0mark\0\0\0\0", 16));
    // Starts with "book" like a bookmark, but bytes 8 to 11 read "titl" where a bookmark has
    // "mark".
    testing::write_file(dir / "books.csv", "book_id,title,author\n1,Emma,Austen\n");
    // Eleven bytes long, so the "mark" expected at offset 8 is cut by one byte.
    testing::write_file(dir / "bookmark-short", "book0000mar");
    testing::write_file(dir / "short", "ali");
    testing::write_file(dir / "plain", "plain text");

    const auto none = [](const std::filesystem::path&) { return std::optional<std::string>(); };
    struct Row {
        std::filesystem::path path;
        std::optional<std::string> finder_info;
        bool expected;
    };
    // The type code fills the first four bytes; 28 zeros bring the record to the 32 bytes of
    // Finder info.
    const std::string alias_info = "alis" + std::string(28, '\0');
    const Row rows[] = {
        {dir / "a.alias", alias_info, false},  // a link is never an alias
        {dir / "note.ALIAS", std::nullopt, true},
        {dir / "alias-data", std::nullopt, true},
        {dir / "bookmark", std::nullopt, true},
        {dir / "books.csv", std::nullopt, false},
        {dir / "bookmark-short", std::nullopt, false},
        {dir / "short", std::nullopt, false},
        {dir / "plain", std::nullopt, false},
        {dir / "plain", alias_info, true},
        {dir / "plain", std::string("alisxyz"), false},  // 7 bytes are too few
        {dir / "plain", "TEXT" + std::string(28, '\0'), false},
        {dir / "missing", alias_info, true},
        {std::string("/tmp/x\0y", 8), alias_info, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        // The probe is passed in, so a row can set the Finder info without the file carrying any.
        // That is how even a missing path can be judged an alias.
        EXPECT_EQ(edge::is_macos_alias_file(
                      row.path, [&](const std::filesystem::path&) { return row.finder_info; }),
                  row.expected);
    }
    EXPECT_FALSE(edge::is_macos_alias_file(dir / "plain", none));
}

TEST(PlatformProbes, LinuxHasNoFinderInfoAndNoCloneIdentity) {
    TempDir dir;
    testing::write_file(dir / "plain", "plain text");
    EXPECT_EQ(edge::read_finder_info(dir / "plain"), std::nullopt);
    // With no second argument the function falls back on its own probe, which has nothing to
    // report here.
    EXPECT_FALSE(edge::is_macos_alias_file(dir / "plain"));
    EXPECT_EQ(apfs_clone::clone_identity(dir / "plain"), std::nullopt);

    // Callers that branch on clone families take a probe; tests give theirs.
    const apfs_clone::CloneProbe probe = [](const std::filesystem::path& p) {
        return p.filename() == "plain" ? std::optional(apfs_clone::CloneIdentity{7, 42})
                                       : std::nullopt;
    };
    EXPECT_EQ(probe(dir / "plain"), (apfs_clone::CloneIdentity{7, 42}));
}

}  // namespace
}  // namespace zorvin
