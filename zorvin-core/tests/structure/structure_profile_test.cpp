/*
 * Pins the built-in structure profiles and the lookups on them. Each builder returns a complete
 * profile by value; one group of tests checks the data it holds, and the others check how a style
 * name, a category or a profile id is turned into a profile, a folder or a base id. The lookups
 * differ in how they treat their input: style names are trimmed, categories are not, and both
 * ignore ASCII case.
 */
#include "zorvin/structure/structure_profile.hpp"

#include <gtest/gtest.h>

namespace zorvin::structure_profile {
namespace {

// The layouts are sampled by entry counts and a few entries, not compared in full. The folder
// counts use ASSERT because the indexed reads after them, and back() in the loop, need the folders
// to exist.
TEST(StructureProfile, BuiltInLayoutsHoldTheirData) {
    const StructureProfile media = StructureProfile::media_archive_default();
    EXPECT_EQ(media.id, "media-archive-v1");
    EXPECT_EQ(media.title, "Media archive (Tarnwick style planes)");
    ASSERT_EQ(media.folders.size(), 13u);
    EXPECT_EQ(media.folders[0],
              (ProfileFolder{"00-inbox", "Unsorted drops — camera dumps, Downloads"}));
    EXPECT_EQ(media.folders[9],
              (ProfileFolder{"04-derived/proxies", "Edit proxies — not masters"}));
    EXPECT_EQ(media.type_map.size(), 17u);
    EXPECT_EQ(media.type_map.at("models"), "01-projects/_models");
    EXPECT_EQ(media.type_map.at("spreadsheets"), "00-inbox/other");

    const StructureProfile greek = StructureProfile::greek_gods_default();
    EXPECT_EQ(greek.id, "greek-gods-v1");
    EXPECT_EQ(greek.title, "Olympus media archive (theme labels)");
    ASSERT_EQ(greek.folders.size(), 13u);
    EXPECT_EQ(greek.folders[11], (ProfileFolder{"99-hestia", "Preserve — do not auto-move"}));
    // The "spreadsheets" and "models" categories have no direct entry here, unlike in the media
    // layout, so a plain lookup of them finds nothing.
    EXPECT_EQ(greek.type_map.size(), 15u);
    EXPECT_FALSE(greek.type_map.contains("spreadsheets"));
    EXPECT_FALSE(greek.type_map.contains("models"));

    const StructureProfile flat = StructureProfile::flat_type_default();
    EXPECT_EQ(flat.id, "flat-type-v1");
    EXPECT_EQ(flat.title, "Flat type pack");
    ASSERT_EQ(flat.folders.size(), 9u);
    EXPECT_EQ(flat.folders[5], (ProfileFolder{"archives", "Zip/tar/dmg"}));
    EXPECT_EQ(flat.type_map.size(), 15u);

    for (const StructureProfile& profile : {media, greek, flat}) {
        SCOPED_TRACE(profile.id);
        EXPECT_EQ(profile.folders.back(),
                  (ProfileFolder{".quillmoor-quarantine", "Governed quarantine (rollback)"}));
        EXPECT_TRUE(profile.glob_rules.empty());
        EXPECT_TRUE(profile.date_bucket_rules.empty());
        EXPECT_TRUE(profile.category_overrides.empty());
    }
}

// Changing one profile must leave a second one, and profiles built afterwards, as they were. That
// would fail if the builders handed out shared data.
TEST(StructureProfile, BuildersGiveIndependentValues) {
    StructureProfile first = StructureProfile::greek_gods_default();
    const StructureProfile second = StructureProfile::greek_gods_default();
    EXPECT_EQ(first, second);
    first.folders.clear();
    first.type_map["video"] = "elsewhere";
    EXPECT_EQ(second, StructureProfile::greek_gods_default());
}

TEST(StructureProfile, ResolveBuiltinStyleByName) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> id;
    };
    // White space is trimmed at both ends, including U+3000 and U+00A0, and only then is the name
    // compared. The version suffix may be left out, but a different one is refused, as is an
    // underscore in place of the hyphen.
    const Case cases[] = {
        {"padded mixed case", "  Media-Archive ", "media-archive-v1"},
        {"upper with version", "MEDIA-ARCHIVE-V1", "media-archive-v1"},
        {"greek", "greek-gods", "greek-gods-v1"},
        {"greek versioned", "greek-gods-v1", "greek-gods-v1"},
        {"flat", "flat-type", "flat-type-v1"},
        {"ideographic and no-break space", "\u3000flat-type-v1\u00A0", "flat-type-v1"},
        {"underscore", "media_archive", std::nullopt},
        {"other version", "media-archive-v2", std::nullopt},
        {"empty", "", std::nullopt},
        {"white space only", " \t\u3000", std::nullopt},
        {"non-ASCII capital never folds", "FLAT-TYPE\u0130", std::nullopt},
        {"Kelvin sign is not k", "flat-type-v1\u212A", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto profile = resolve_builtin_style(c.input);
        ASSERT_EQ(profile.has_value(), c.id.has_value());
        // Both optionals agree at this point, so c.id holds a value whenever profile does.
        if (profile) {
            EXPECT_EQ(profile->id, *c.id);
        }
    }
}

// This is the plain lookup, without aliases: "spreadsheets" gives nothing in the flat profile,
// whereas soft_pack_folder_for_profile finds "documents" for the same category.
TEST(StructureProfile, FolderForCategoryFoldsAsciiOnlyAndNeverTrims) {
    const StructureProfile flat = StructureProfile::flat_type_default();
    EXPECT_EQ(flat.folder_for_category("Images"), "images");
    EXPECT_EQ(flat.folder_for_category(" images"), std::nullopt);
    EXPECT_EQ(flat.folder_for_category("spreadsheets"), std::nullopt);
    EXPECT_EQ(flat.folder_for_category("models"), std::nullopt);
    const StructureProfile media = StructureProfile::media_archive_default();
    EXPECT_EQ(media.folder_for_category("CODE"), "01-projects/_code");
    EXPECT_EQ(media.folder_for_category("Models"), "01-projects/_models");
}

// The part after the plus marks an overlay on a built-in profile. An id without a plus is returned
// whole, and one that starts with a plus has an empty base.
TEST(StructureProfile, BaseIdIsTheTextBeforeTheFirstPlus) {
    EXPECT_EQ(base_id("media-archive-v1+prompt-0123456789ab"), "media-archive-v1");
    EXPECT_EQ(base_id("media-archive-v1"), "media-archive-v1");
    EXPECT_EQ(base_id("+x"), "");
}

}  // namespace
}  // namespace zorvin::structure_profile
