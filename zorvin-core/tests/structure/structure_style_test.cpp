/*
 * Tests how a structure style name and a free-text prompt turn into a folder profile. The name
 * picks a built-in profile, keywords in the prompt then rename, relabel or add folders, and the
 * outcome is compared with the untouched built-in. When nothing applies, the profile must stay
 * equal to the built-in and a note says why. When something changes, the id gains a suffix made
 * from the prompt's fingerprint and the title gains a marker, each at most once. Later tests drive
 * the rename and quarantine steps directly on hand-made profiles.
 */
#include "zorvin/structure/structure_style.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "zorvin/base/blake3.hpp"
#include "zorvin/structure/structure_template.hpp"

namespace zorvin::structure_style {
namespace {

using structure_profile::ProfileFolder;

constexpr char kNoOverlay[] = "no recognized keyword overlays applied";
constexpr char kClientsNoPlane[] = "clients keywords: no 01-projects/01-athena plane to rename";

// Unwraps the result so that tests can read its fields directly. It uses EXPECT because ASSERT
// needs a function returning void; after a failure the caller goes on with a default-constructed
// style instead of reading an absent value.
ResolvedStructureStyle resolve(std::optional<std::string> style,
                               std::optional<std::string> prompt = std::nullopt) {
    auto resolved = resolve_structure_style_detailed({std::move(style), std::move(prompt)});
    EXPECT_TRUE(resolved) << resolved.error().message();
    return resolved.value_or(ResolvedStructureStyle{});
}

// Matches the path exactly, case included, and returns null when there is no such folder. The
// pointer refers into the profile's own vector, so it is good only until that vector changes or
// the profile goes away.
const ProfileFolder* folder(const StructureProfile& profile, std::string_view path) {
    const auto it = std::ranges::find(profile.folders, path, &ProfileFolder::path);
    return it == profile.folders.end() ? nullptr : &*it;
}

TEST(StructureStyle, StyleNames) {
    // A missing name, an empty one and one of pure whitespace all select the default. U+3000 is
    // the ideographic space, so trimming has to know Unicode whitespace and not just ASCII.
    for (const auto& style : {std::optional<std::string>(), std::optional<std::string>(""),
                              std::optional<std::string>(" \t\u3000")}) {
        const ResolvedStructureStyle blank = resolve(style);
        EXPECT_EQ(blank.style_id, "media-archive");
        EXPECT_EQ(blank.profile, StructureProfile::media_archive_default());
        EXPECT_EQ(blank.prompt_fingerprint, "");
        // Without a prompt there is no note at all. The "no recognized keyword" note is kept for
        // prompts that were given but matched nothing.
        EXPECT_EQ(blank.overlay_note, std::nullopt);
    }
    // Names are trimmed, matched without regard to case and accepted with the "-v1" ending, yet
    // style_id reports the short form.
    const ResolvedStructureStyle flat = resolve(" Flat-Type-V1 ");
    EXPECT_EQ(flat.style_id, "flat-type");
    EXPECT_EQ(flat.profile, StructureProfile::flat_type_default());
    EXPECT_EQ(resolve("GREEK-GODS").style_id, "greek-gods");

    const auto unknown = resolve_structure_style_detailed({" Foo ", std::nullopt});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), StructureStyleError::Kind::UnknownStyle);
    // The message quotes the name after trimming but with its case kept: " Foo " becomes "Foo".
    EXPECT_EQ(unknown.error().message(), "unknown structure style: Foo");
}

TEST(StructureStyle, FingerprintIsTheDigestPrefix) {
    EXPECT_EQ(fingerprint_prompt("camera photos"),
              blake3::hex_digest("camera photos").substr(0, 12));
    // Even the empty string hashes to twelve hex digits, so the empty fingerprint of a resolution
    // without a prompt can't be confused with a digest.
    EXPECT_EQ(fingerprint_prompt("").size(), 12u);
    // Resolution fingerprints the trimmed prompt.
    EXPECT_EQ(resolve(std::nullopt, "  heic  ").prompt_fingerprint, fingerprint_prompt("heic"));
}

TEST(StructureStyle, ClientPromptRenamesThePrimaryPlane) {
    // The prompt hits two keyword groups at once, clients and photos. The clients words rename
    // 01-projects, while the photo words find nothing to alter in this layout.
    const std::string prompt = "Client deliverables and camera photos";
    const ResolvedStructureStyle r = resolve(std::nullopt, prompt);
    const std::string fp = fingerprint_prompt(prompt);
    EXPECT_EQ(r.prompt_fingerprint, fp);
    EXPECT_EQ(r.overlay_note, std::nullopt);
    EXPECT_EQ(r.profile.id, "media-archive-v1+prompt-" + fp);
    EXPECT_EQ(r.profile.title, "Media archive (Tarnwick style planes) (prompt overlay)");
    ASSERT_NE(folder(r.profile, "01-clients"), nullptr);
    EXPECT_EQ(folder(r.profile, "01-clients")->purpose,
              "Clients / deliverables — active client work");
    EXPECT_EQ(folder(r.profile, "01-projects"), nullptr);
    // Type-map destinations below the plane must move together with its folder, or categories
    // would still point at a folder the profile no longer lists.
    EXPECT_EQ(r.profile.type_map.at("code"), "01-clients/_code");
    EXPECT_EQ(r.profile.type_map.at("models"), "01-clients/_models");
    EXPECT_EQ(folder(r.profile, "02-media/photos")->purpose, "Keeper photo library");
    EXPECT_EQ(r.profile.folders.back().path, ".quillmoor-quarantine");

    // Again on its own result: no plane is left, so only the note changes.
    auto [again, note] = apply_prompt_overlay(r.profile, prompt);
    EXPECT_EQ(note, kClientsNoPlane);
    EXPECT_EQ(again.id, r.profile.id);
    EXPECT_EQ(again.title, r.profile.title);
}

TEST(StructureStyle, PromptKeywordGroups) {
    struct Case {
        const char* name;
        const char* style;
        std::string prompt;
        std::optional<std::string> note;
        std::optional<std::string> plane;  // the folder that replaced the primary plane
    };
    // Keywords match as words: "heicfiles" and "terms" do nothing. Some words depend on their
    // neighbours: "term papers" means school but "long term storage" does not, and "repo report"
    // is ignored although "repo" alone counts. Clients win over school whatever their order in the
    // prompt. A letter such as U+00EF ends a word without spoiling the next one, so "clients" is
    // still found after it, but the same kind of letter inside "clients" breaks the match.
    const Case cases[] = {
        {"clients on flat", "flat-type", "clients", kClientsNoPlane, std::nullopt},
        {"nothing recognised", "media-archive", "holiday pictures", kNoOverlay, std::nullopt},
        {"term papers", "media-archive", "term papers", std::nullopt, "01-school"},
        {"long-term", "media-archive", "long-term storage", kNoOverlay, std::nullopt},
        {"long term", "media-archive", "long term storage", kNoOverlay, std::nullopt},
        {"semester", "media-archive", "semester", std::nullopt, "01-school"},
        {"terms is not term", "media-archive", "terms", kNoOverlay, std::nullopt},
        {"clients before school", "media-archive", "school clients", std::nullopt, "01-clients"},
        {"aircraft on greek", "greek-gods", "Aviation logs", std::nullopt, "01-aircraft"},
        {"monorepo on greek", "greek-gods", "monorepo", kNoOverlay, std::nullopt},
        {"heic inside a word", "flat-type", "heicfiles", kNoOverlay, std::nullopt},
        {"repo report", "flat-type", "repo report", kNoOverlay, std::nullopt},
        {"repository", "flat-type", "repository", kNoOverlay, std::nullopt},
        {"naive splits at the diaeresis", "media-archive", "na\u00EFve clients", std::nullopt,
         "01-clients"},
        {"clients with a diaeresis", "media-archive", "cli\u00EBnts", kNoOverlay, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolvedStructureStyle r = resolve(c.style, c.prompt);
        EXPECT_EQ(r.overlay_note, c.note);
        // The lookup is dereferenced unchecked, so the style in a new row has to be a built-in
        // name.
        const StructureProfile builtin = *structure_profile::resolve_builtin_style(c.style);
        // A row with a plane expects a rename and therefore a new id. A row with just a note
        // expects the whole profile, id and title included, to equal the built-in. Set one of the
        // two in a new row, or little beyond the note is checked.
        if (c.plane) {
            EXPECT_NE(folder(r.profile, *c.plane), nullptr);
            EXPECT_NE(r.profile.id, builtin.id);
        } else if (c.note) {
            EXPECT_EQ(r.profile, builtin);
        }
    }
}

// What each prompt feature does to each built-in layout.
TEST(StructureStyle, EffectsOnTheBuiltIns) {
    struct Case {
        const char* style;
        const char* prompt;
        std::optional<std::string> note;
        std::vector<ProfileFolder> added;  // folders the overlay adds or relabels
        std::vector<std::pair<std::string, std::string>> moved;  // type-map entries after
    };
    const std::string code_purpose = "Source repos / monorepo checkouts";
    // The same word acts differently per layout. "monorepo" adds a _code folder below the media
    // plane, relabels the existing code folder of the flat layout and does nothing to the Greek
    // one. "clients" needs a plane to rename, which the flat layout lacks.
    const Case cases[] = {
        {"media-archive",
         "clients",
         std::nullopt,
         {{"01-clients", "Clients / deliverables — active client work"}},
         {{"code", "01-clients/_code"}, {"models", "01-clients/_models"}}},
        {"greek-gods",
         "clients",
         std::nullopt,
         {{"01-clients", "Clients / deliverables — active client work"}},
         {{"code", "01-clients/_code"}, {"source_code", "01-clients/_code"}}},
        {"flat-type", "clients", kClientsNoPlane, {}, {}},
        {"media-archive", "HEIC", kNoOverlay, {}, {}},
        {"greek-gods", "camera", kNoOverlay, {}, {}},
        {"flat-type", "photo", kNoOverlay, {}, {}},
        {"media-archive", "monorepo", std::nullopt, {{"01-projects/_code", code_purpose}}, {}},
        {"greek-gods", "monorepo", kNoOverlay, {}, {}},
        {"flat-type", "monorepo", std::nullopt, {{"code", code_purpose}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " / " + c.prompt);
        const ResolvedStructureStyle r = resolve(c.style, c.prompt);
        EXPECT_EQ(r.overlay_note, c.note);
        const StructureProfile builtin = *structure_profile::resolve_builtin_style(c.style);
        // Empty lists mean that nothing may change, so the full comparison replaces the suffix
        // checks below, which would fail for an untouched profile.
        if (c.added.empty() && c.moved.empty()) {
            EXPECT_EQ(r.profile, builtin);
            continue;
        }
        for (const ProfileFolder& expected : c.added) {
            const ProfileFolder* found = folder(r.profile, expected.path);
            ASSERT_NE(found, nullptr) << expected.path;
            EXPECT_EQ(found->purpose, expected.purpose);
        }
        for (const auto& [category, destination] : c.moved)
            EXPECT_EQ(r.profile.type_map.at(category), destination);
        EXPECT_EQ(r.profile.id, builtin.id + "+prompt-" + fingerprint_prompt(c.prompt));
        EXPECT_EQ(r.profile.title, builtin.title + " (prompt overlay)");
    }
}

TEST(StructureStyle, CodeGroup) {
    const ResolvedStructureStyle flat = resolve("flat-type", "repo");
    EXPECT_EQ(flat.overlay_note, std::nullopt);
    EXPECT_EQ(folder(flat.profile, "code")->purpose, "Source repos / monorepo checkouts");
    // The flat layout already has a code folder, so the overlay rewrites its purpose and must not
    // append a second one.
    EXPECT_EQ(flat.profile.folders.size(), StructureProfile::flat_type_default().folders.size());
    // The two-word phrase counts too, in any case. The temporary style lives until the end of the
    // statement, which keeps the returned folder pointer usable here.
    EXPECT_EQ(folder(resolve("flat-type", "Source Code").profile, "code")->purpose,
              "Source repos / monorepo checkouts");

    // The rename runs before the code folder is added, although "monorepo" comes first in the
    // prompt. The new folder therefore lands under 01-clients and not under the old plane.
    const ResolvedStructureStyle media = resolve(std::nullopt, "monorepo for clients");
    const ProfileFolder& added = media.profile.folders.back();
    EXPECT_EQ(added.path, "01-clients/_code");
    EXPECT_EQ(added.purpose, "Source repos / monorepo checkouts");
    // The quarantine folder was already there, so the code folder comes after it.
    EXPECT_EQ(media.profile.folders[media.profile.folders.size() - 2].path,
              ".quillmoor-quarantine");
}

TEST(StructureStyle, PhotoGroupOnATemplateProfile) {
    StructureProfile profile;
    profile.id = "custom";
    profile.title = "Custom (prompt overlay)";
    // Photo folders are recognised by path, without regard to case. "Images" gets " (photos)"
    // added to its purpose and the blank purpose of "photo-dump" is filled in. "pics" and "IMG"
    // are not recognised, and "old-photos" stays as it is because its purpose already mentions
    // photos.
    profile.folders = {{"Images", "Stills"},
                       {"photo-dump", " "},
                       {"pics", "x"},
                       {"IMG", "y"},
                       {"old-photos", "Family photos"},
                       {"code", "Scripts"}};
    profile.type_map = {{"code", "code"}};
    auto [adapted, note] = apply_prompt_overlay(profile, "camera monorepo");
    EXPECT_EQ(note, std::nullopt);
    EXPECT_EQ(adapted.folders[0].purpose, "Stills (photos)");
    EXPECT_EQ(adapted.folders[1].purpose, "Photos library");
    EXPECT_EQ(adapted.folders[2].purpose, "x");
    EXPECT_EQ(adapted.folders[3].purpose, "y");
    EXPECT_EQ(adapted.folders[4].purpose, "Family photos");
    EXPECT_EQ(adapted.folders[5].purpose, "Scripts");  // id qualifies for no code change
    // The title already ended with the marker, so it isn't added again, while the id had no suffix
    // yet and gets one.
    EXPECT_EQ(adapted.title, "Custom (prompt overlay)");
    EXPECT_EQ(adapted.id, "custom+prompt-" + fingerprint_prompt("camera monorepo"));
    EXPECT_EQ(adapted.folders.back().path, ".quillmoor-quarantine");

    // Puts the purpose back so that the second prompt has something to change. The id must still
    // keep the first prompt's fingerprint.
    adapted.folders[0].purpose = "Stills";
    auto [twice, second_note] = apply_prompt_overlay(adapted, "heic");
    EXPECT_EQ(twice.id, adapted.id);  // already carries a prompt suffix
}

TEST(StructureStyle, RenamePathPrefixIsAllOrNothing) {
    StructureProfile profile = StructureProfile::media_archive_default();
    // Pushed straight into the vector, past the path checks, and placed last: a rename done in
    // place would already have changed the earlier folders by the time it failed here.
    profile.folders.push_back({"01-projects/a..b", "bad once renamed? no: already bad"});
    const StructureProfile before = profile;
    const auto renamed = rename_path_prefix(profile, "01-projects", "01-clients");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(),
              "invalid path in structure style overlay: parent traversal rejected: "
              "01-clients/a..b");
    EXPECT_EQ(profile, before);

    // The overlay turns the same failure into a note and hands back the profile untouched, so a
    // bad folder doesn't fail the whole resolution.
    auto [adapted, note] = apply_prompt_overlay(profile, "clients");
    EXPECT_EQ(note,
              "clients rename skipped: invalid path in structure style overlay: parent traversal "
              "rejected: 01-clients/a..b");
    EXPECT_EQ(adapted, before);
}

TEST(StructureStyle, RenamePathPrefixRules) {
    StructureProfile profile = StructureProfile::greek_gods_default();
    // Glob rules and category overrides are given the old prefix on purpose: the rename covers
    // folders and the type map, and leaves these two alone.
    profile.glob_rules = {{"*", "01-athena/x"}};
    profile.category_overrides = {{"code", "01-athena"}};
    profile.folders.push_back({"01-athena-old", ""});
    EXPECT_EQ(rename_path_prefix(profile, "01-athena", "01-work"), true);
    EXPECT_NE(folder(profile, "01-work"), nullptr);
    EXPECT_NE(folder(profile, "01-athena-old"), nullptr);  // only whole segments move
    EXPECT_EQ(profile.type_map.at("code"), "01-work/_code");
    EXPECT_EQ(profile.glob_rules[0].dest, "01-athena/x");
    EXPECT_EQ(profile.category_overrides.at("code"), "01-athena");
    // The result tells whether anything moved. The second call finds nothing left under 01-athena,
    // since 01-athena-old is a different segment, and reports false rather than an error.
    EXPECT_EQ(rename_path_prefix(profile, "01-athena", "01-work"), false);

    // The quarantine folder can be neither the source nor the target of a rename. Both attempts
    // are declined with false and change nothing.
    EXPECT_EQ(rename_path_prefix(profile, ".quillmoor-quarantine", "q"), false);
    EXPECT_EQ(rename_path_prefix(profile, "01-work", ".quillmoor-quarantine/x"), false);
    EXPECT_NE(folder(profile, "01-work"), nullptr);

    const auto bad = rename_path_prefix(profile, "/abs", "x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "invalid path in structure style overlay: absolute path rejected: /abs");
    // A final slash leaves an empty segment behind it, which makes the prefix invalid.
    const auto bad_plane = rename_primary_plane(profile, "a/", "p");
    ASSERT_FALSE(bad_plane);
    EXPECT_EQ(bad_plane.error().kind(), StructureStyleError::Kind::InvalidOverlayPath);
}

TEST(StructureStyle, EnsureQuarantine) {
    StructureProfile profile;
    ensure_quarantine(profile);
    ASSERT_EQ(profile.folders.size(), 1u);
    EXPECT_EQ(profile.folders[0],
              (ProfileFolder{".quillmoor-quarantine", "Governed quarantine (rollback)"}));
    StructureProfile below;
    // A folder below the quarantine path is enough to count as having one, so nothing is added.
    below.folders = {{".quillmoor-quarantine/runs", ""}};
    ensure_quarantine(below);
    EXPECT_EQ(below.folders.size(), 1u);
    StructureProfile other_case;
    // Another case or a longer name doesn't count as the quarantine folder, so a third entry is
    // appended.
    other_case.folders = {{".Quillmoor-Quarantine", ""}, {".quillmoor-quarantined", ""}};
    ensure_quarantine(other_case);
    EXPECT_EQ(other_case.folders.size(), 3u);
}

// The suffix in the id is the sole record that a prompt was applied, so it must survive being
// written to TOML and read back. A later prompt then keeps the first fingerprint instead of
// stacking a second one.
TEST(StructureStyle, TemplateProfileKeepsItsSuffixedIdThroughAnExport) {
    const ResolvedStructureStyle adapted = resolve(std::nullopt, "clients");
    const auto reread =
        structure_profile::from_toml_str(structure_profile::to_toml_string(adapted.profile));
    ASSERT_TRUE(reread);
    auto [again, note] = apply_prompt_overlay(*reread, "camera monorepo");
    EXPECT_EQ(again.id, adapted.profile.id);
    EXPECT_EQ(again.title, adapted.profile.title);
}

}  // namespace
}  // namespace zorvin::structure_style
