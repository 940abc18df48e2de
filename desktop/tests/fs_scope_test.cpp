// The page's file scope: inside the data directory, after links are resolved.
#include "fs_scope.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zorvin::desktop {
namespace {

namespace fs = std::filesystem;

// Builds a real tree with links in a temporary directory and runs each path through
// resolve_in_scope, comparing only whether it was accepted and, on refusal, the exact error text.
TEST(FsScope, AllowsOnlyPathsUnderTheDataDirectory) {
    zorvin::testing::TempDir temp;
    const fs::path root = temp.path() / "data";
    fs::create_directories(root / "journals");
    fs::create_directories(temp.path() / "outside");
    // Two links inside the root: this one leads out, so it and anything below it must be refused,
    // while `alias` leads to `journals` and stays allowed.
    fs::create_directory_symlink(temp.path() / "outside", root / "escape");
    fs::create_directory_symlink(root / "journals", root / "alias");
    fs::create_symlink(temp.path() / "gone", root / "dangling");

    struct Case {
        fs::path requested;
        bool allowed;
    };
    // A path need not exist to be allowed, as `journals/new/deeper` shows. `data-sibling` begins
    // with the same text as the root, so a plain string prefix check would wrongly let it in.
    // `journals/../journals` is refused although it ends up inside, and so is a relative path.
    const std::vector<Case> cases = {
        {root, true},
        {root / "journals", true},
        {root / "journals" / "", true},
        {root / "journals" / "new" / "deeper", true},
        {root / "alias" / "x", true},
        {root / "." / "journals", true},
        {temp.path(), false},
        {temp.path() / "outside", false},
        {temp.path() / "data-sibling", false},
        {root / ".." / "outside", false},
        {root / "journals" / ".." / "journals", false},
        {root / "escape", false},
        {root / "escape" / "new", false},
        {root / "dangling", false},
        {"journals", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.string());
        auto result = resolve_in_scope(root, c.requested);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!result) {
            EXPECT_EQ(result.error(), "forbidden path: " + c.requested.string() +
                                          " is outside the application data directory");
        }
    }
}

TEST(FsScope, WorksBeforeTheDataDirectoryExists) {
    zorvin::testing::TempDir temp;
    const fs::path root = temp.path() / "not-yet";
    // Only the parent of the root exists here, so resolving must not depend on the root being on
    // disk.
    EXPECT_TRUE(resolve_in_scope(root, root / "journals").has_value());
    EXPECT_FALSE(resolve_in_scope(root, temp.path() / "other").has_value());
}

}  // namespace
}  // namespace zorvin::desktop
