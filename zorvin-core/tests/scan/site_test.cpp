/*
 * Checks how TOML site settings are read, both the built-in copy and text handed to
 * parse_settings. Several documents come from with_ladder, which joins a ladder body to one fixed
 * sitrep table, so those refusals can be traced to the ladder part. Parsing yields either settings
 * or an error, and each test asserts which it got before reading it.
 */
#include "zorvin/scan/site.hpp"

#include <gtest/gtest.h>

namespace zorvin::site {
namespace {

// The values differ from one another, so a check for "rr" cannot be met by a neighbouring key's
// text.
constexpr std::string_view kSitrep = R"(
[sitrep]
risk_backup = "r"
unproven_backup_restore = "u"
plan_c_purpose = "c"
plan_r_backup_restore = "rr"
plan_p_purpose = "p"
)";

// The caller's text lands directly under the [ladder] header, so bare keys in it belong to that
// table until the [sitrep] header ends it.
std::string with_ladder(std::string_view ladder) {
    return "[ladder]\n" + std::string(ladder) + "\n" + std::string(kSitrep);
}

TEST(SiteSettings, BuiltInCopyIsNeutral) {
    const auto settings = builtin_settings();
    ASSERT_TRUE(settings) << settings.error().message();
    // Neutral means no destinations and no protected paths, while the sitrep sentences must still
    // hold some text.
    EXPECT_TRUE(settings->ladder.builtin_ladder.empty());
    EXPECT_TRUE(settings->ladder.protected_fragments.empty());
    EXPECT_FALSE(settings->sitrep.risk_backup.empty());
    EXPECT_FALSE(settings->sitrep.plan_p_purpose.empty());
}

TEST(SiteSettings, ReadsLadderStepsAndProtectedFragments) {
    const auto settings = parse_settings(with_ladder(R"(
steps = [
  { id = "inbox", label = "Inbox", path = "/srv/inbox", ssh_target = "box:/srv/inbox" },
  { id = "local", label = "Local", path = "/mnt/spare" },
]
protected_destinations = ["/srv/backup", "/srv/library"]
)"));
    ASSERT_TRUE(settings) << settings.error().message();
    // Order matters in this comparison, and the second step leaves out ssh_target, which must read
    // as nullopt and not as an empty string.
    const std::vector<dest_ladder::DestCandidate> expected = {
        {"inbox", "Inbox", "/srv/inbox", "box:/srv/inbox"},
        {"local", "Local", "/mnt/spare", std::nullopt},
    };
    EXPECT_EQ(settings->ladder.builtin_ladder, expected);
    EXPECT_EQ(settings->ladder.protected_fragments,
              (std::vector<std::string>{"/srv/backup", "/srv/library"}));
    EXPECT_EQ(settings->sitrep.plan_r_backup_restore, "rr");
}

TEST(SiteSettings, RefusesBadDocumentsWithTheKeyNamed) {
    struct Row {
        const char* name;
        std::string text;
        SiteError::Kind kind;
        const char* message;
    };
    // Messages give the key's full path with a zero-based index, as in ladder.steps[0].path. A
    // missing path and a numeric id share the wording "expected a string", so only the key tells
    // them apart.
    const Row rows[] = {
        {"not TOML", "[ladder", SiteError::Kind::Syntax, "site settings: invalid TOML at line 1"},
        {"no sitrep", "[ladder]\nsteps = []\nprotected_destinations = []\n",
         SiteError::Kind::Invalid, "site settings: sitrep: expected a table"},
        {"misspelt key", with_ladder("steps = []\nprotected_destination = []"),
         SiteError::Kind::Invalid, "site settings: ladder.protected_destination: unknown key"},
        {"empty fragment", with_ladder("steps = []\nprotected_destinations = [\"\"]"),
         SiteError::Kind::Invalid,
         "site settings: ladder.protected_destinations[0]: must not be empty"},
        {"step without path",
         with_ladder("steps = [{ id = \"a\", label = \"A\" }]\nprotected_destinations = []"),
         SiteError::Kind::Invalid, "site settings: ladder.steps[0].path: expected a string"},
        {"number for text",
         with_ladder("steps = [{ id = 1, label = \"A\", path = \"/p\" }]\n"
                     "protected_destinations = []"),
         SiteError::Kind::Invalid, "site settings: ladder.steps[0].id: expected a string"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto settings = parse_settings(row.text);
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error().kind(), row.kind);
        // Only the start is compared, which leaves room for further detail after the row's text.
        EXPECT_TRUE(settings.error().message().starts_with(row.message))
            << settings.error().message();
    }
}

}  // namespace
}  // namespace zorvin::site
