// The signing key recipe the README gives, run as a user would paste it: the
// key file it makes is the one the receipt signer looks for and accepts, and
// running it again leaves that key alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.hpp"
#include "zorvin/base/process.hpp"
#include "zorvin/execution/receipts.hpp"

namespace zorvin::receipts {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::read_file;
using zorvin::testing::TempDir;

// The shell block that follows the recipe's marker in the README.
std::string readme_recipe() {
    // The block runs from just after the opening fence to the closing one. The search finds the
    // newline before the closing fence, and the + 1 keeps that newline, so the last command still
    // ends its line.
    const std::string text = read_file(ZORVIN_README);
    const std::string opening = "<!-- signing-key-recipe -->\n```sh\n";
    const auto start = text.find(opening);
    if (start == std::string::npos) {
        ADD_FAILURE() << "no signing key recipe in " << ZORVIN_README;
        return {};
    }
    const auto body = start + opening.size();
    const auto end = text.find("\n```\n", body);
    EXPECT_NE(end, std::string::npos) << "the recipe's block is not closed";
    return text.substr(body, end - body + 1);
}

// Runs the text through sh -c with HOME and XDG_CONFIG_HOME pointing below the test's folder, so
// the key lands there. A process that cannot start is recorded as a test failure and yields a
// default result, so callers still check success themselves.
process::RunResult run_recipe(const std::string& recipe, const fs::path& home,
                              const std::string& xdg_config_home) {
    auto result =
        process::run({.program = "/bin/sh",
                      .args = {"-c", recipe},
                      .env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", xdg_config_home}}});
    EXPECT_TRUE(result.has_value());
    return result.value_or(process::RunResult{});
}

// Each row starts from a fresh folder. An empty XDG_CONFIG_HOME has to lead both the recipe and
// KeyConfig::resolve to .config below HOME.
TEST(SigningKeyRecipe, MakesTheKeyTheSignerLooksForAndKeepsIt) {
    const std::string recipe = readme_recipe();
    ASSERT_FALSE(recipe.empty());
    struct Row {
        const char* name;
        bool xdg_set;
        const char* expected;  // relative to the test's folder
    };
    const Row rows[] = {
        {"XDG_CONFIG_HOME set", true, "xdg/quillmoor-zorvin/signing_key.json"},
        {"XDG_CONFIG_HOME empty", false, "home/.config/quillmoor-zorvin/signing_key.json"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        const fs::path home = dir.path() / "home";
        fs::create_directory(home);
        const std::string xdg = row.xdg_set ? (dir.path() / "xdg").string() : "";

        const auto made = run_recipe(recipe, home, xdg);
        ASSERT_TRUE(made.success()) << made.stderr_text;

        // The signer's side gets the same two folder values as the shell did, so equal paths show
        // that both follow the same lookup rule.
        const KeyEnvironment env{std::nullopt, xdg, home.string()};
        const auto config = KeyConfig::resolve(env);
        ASSERT_TRUE(config.has_value()) << config.error().message();
        EXPECT_EQ(config->path, dir.path() / row.expected);
        struct stat info {};
        ASSERT_EQ(::stat(config->path.c_str(), &info), 0);
        // The mask keeps the setuid, setgid and sticky bits as well, so anything beyond read and
        // write for the owner fails.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        const auto signer = ReceiptSigner::load(*config);
        ASSERT_TRUE(signer.has_value()) << signer.error().message();
        EXPECT_EQ(signer->key_id().size(), 16u);

        // The content is taken before the second run, because only a comparison with it shows that
        // the key was kept and not made anew at the same path.
        const std::string first = read_file(config->path);
        const auto again = run_recipe(recipe, home, xdg);
        EXPECT_NE(again.stderr_text.find(config->path.string() +
                                         " is already there: it is left as it is"),
                  std::string::npos)
            << again.stderr_text;
        EXPECT_EQ(read_file(config->path), first);
    }
}

}  // namespace
}  // namespace zorvin::receipts
