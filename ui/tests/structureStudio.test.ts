import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  SAMPLE_FILES,
  builtinStudioProfile,
  parseTemplateText,
  renderTemplateText,
  studioDestinationFor,
  studioGlobMatches,
  studioTree,
  validateStudioProfile,
  validateTemplatePath,
  type StudioProfile,
} from "../src/features/structure-studio/studioProfile";

const golden = (name: string) =>
  readFileSync(new URL(`../../zorvin-core/tests/data/structure/${name}`, import.meta.url), "utf8");

const routes = (profile: StudioProfile) => SAMPLE_FILES.map((file) => studioDestinationFor(profile, file));

describe("template text", () => {
  it.each(["media_archive.toml", "flat_type.toml", "greek_gods.toml"])(
    "reads and writes back the core's template for %s byte for byte",
    (name) => {
      const text = golden(name);
      const profile = parseTemplateText(text);
      expect(validateStudioProfile(profile)).toEqual([]);
      expect(renderTemplateText(profile)).toBe(text);
    },
  );

  it("round-trips rules, overrides, escapes and carriage returns", () => {
    const profile = builtinStudioProfile("flat-type-v1");
    profile.title = 'Say "hi"\nthere';
    profile.globRules.push({ pattern: " *.CR2 ", dest: " photos/raw " }, { pattern: "", dest: "" });
    profile.dateBucketRules.push({ pattern: "2023/*", dest: "archive/2023" });
    profile.categoryOverrides.push({ category: "video", dest: "media/films" });
    const text = renderTemplateText(profile);
    expect(text).toContain('\n[[glob_rules]]\nmatch = "*.CR2"\ndest = "photos/raw"\n');
    expect(text.endsWith('dest = "media/films"\n')).toBe(true);
    const back = parseTemplateText(text.replace(/\n/g, "\r\n"));
    expect(back.title).toBe(profile.title);
    expect(renderTemplateText(back)).toBe(text);
  });

  it("falls back for blank identity and keeps quoted keys as typed", () => {
    const rendered = renderTemplateText({ ...builtinStudioProfile("x"), id: "", title: "" });
    expect(rendered.startsWith('id = "studio-draft"\ntitle = "Untitled profile"\n\n')).toBe(true);

    const onlyId = parseTemplateText('id = "custom"\n[mystery]\nkey = "ignored?"\n');
    expect(onlyId.title).toBe("Structure profile (custom)");
    expect(validateStudioProfile(onlyId)).toEqual([{ field: "type_map", message: "type_map is empty" }]);

    const onlyMap = parseTemplateText('# comment\n[type_map]\n"video" = \'clips\'\n');
    expect(onlyMap.title).toBe("Untitled profile");
    expect(onlyMap.typeMap).toEqual([{ category: '"video"', dest: "clips" }]);
    expect(validateStudioProfile(onlyMap)).toEqual([{ field: "id", message: "id is required" }]);
  });
});

describe("path validation", () => {
  it.each([
    ["", "empty path"],
    ["   ", "empty path"],
    ["/x", "absolute path rejected: /x"],
    ["\\x", "absolute path rejected: \\x"],
    ["C:x", "absolute path rejected: C:x"],
    ["../x", "parent traversal rejected: ../x"],
    ["a/b..c", "parent traversal rejected: a/b..c"],
    ["a//b", "empty segment in path: a//b"],
    ["a/", "empty segment in path: a/"],
    ["a/./b", "invalid segment in path: a/./b"],
    [" 02-media/video ", null],
  ])("%j gives %j", (path, message) => {
    expect(validateTemplatePath(path)).toBe(message);
  });

  it("lists every field in order and ignores wholly blank rows", () => {
    const profile = builtinStudioProfile("media-archive-v1");
    profile.id = " ";
    profile.folders[1].path = "/abs";
    profile.typeMap = profile.typeMap.map((row) => ({ ...row, dest: "" }));
    profile.typeMap.push({ category: "", dest: "../up" }, { category: "", dest: "" });
    profile.globRules.push({ pattern: "*.x", dest: "a//b" }, { pattern: " ", dest: "" });
    profile.dateBucketRules.push({ pattern: "", dest: "a/./b" });
    profile.categoryOverrides.push({ category: "video", dest: "" });
    expect(validateStudioProfile(profile)).toEqual([
      { field: "id", message: "id is required" },
      { field: "folders[1].path", message: "absolute path rejected: /abs" },
      { field: "type_map.video", message: "empty path" },
      { field: "type_map.image", message: "empty path" },
      { field: "type_map.audio", message: "empty path" },
      { field: "type_map.document", message: "empty path" },
      { field: "type_map.unknown", message: "empty path" },
      { field: "type_map.5", message: "parent traversal rejected: ../up" },
      { field: "glob_rules[0].dest", message: "empty segment in path: a//b" },
      { field: "date_bucket_rules[0].dest", message: "invalid segment in path: a/./b" },
      { field: "category_overrides[0].dest", message: "empty path" },
      { field: "type_map", message: "type_map is empty" },
    ]);
  });
});

describe("routing", () => {
  it("routes the samples through the built-in copies", () => {
    expect(routes(builtinStudioProfile("media-archive-v1"))).toEqual([
      "02-media/photos",
      "02-media/photos",
      "02-media/video",
      "00-inbox/other",
    ]);
    expect(routes(builtinStudioProfile("flat-type-v1"))).toEqual(["images", "images", "video", "documents"]);
  });

  it.each([
    ["*.CR2", "shot.cr2", true],
    ["2023/*", "2023/vacation.jpg", true],
    ["2023/*", "2023/trip/a.jpg", false],
    ["trip/*", "2023/trip/a.jpg", true],
    ["*", "2023/trip/a.jpg", true],
    ["*.jpg", "2023\\vacation.JPG", true],
    ["a*b*c", "aXbYc", true],
    ["a*c", "a/c", false],
    ["  ", "shot.cr2", false],
    ["*", "//", false],
    ["shot.cr", "shot.cr2", false],
  ])("pattern %j against %j is %s", (pattern, path, expected) => {
    expect(studioGlobMatches(pattern, path)).toBe(expected);
  });

  it("tries glob rules, date buckets, overrides, the type map, unknown, then other", () => {
    const profile = builtinStudioProfile("media-archive-v1");
    profile.globRules.push({ pattern: "*.cr2", dest: " " }, { pattern: "*.CR2", dest: " photos/raw " });
    profile.dateBucketRules.push({ pattern: "2023/*", dest: "archive/2023" });
    profile.categoryOverrides.push({ category: " VIDEO ", dest: "media/films" });
    expect(routes(profile)).toEqual(["photos/raw", "archive/2023", "media/films", "00-inbox/other"]);
    profile.typeMap = [{ category: "audio", dest: "a" }];
    expect(studioDestinationFor(profile, "notes.pdf")).toBe("other");
  });

  it("builds the destination tree once per entry without edge slashes", () => {
    const profile = builtinStudioProfile("flat-type-v1");
    profile.globRules.push({ pattern: "*.cr2", dest: "/images/" });
    profile.categoryOverrides.push({ category: "video", dest: " media/films " });
    expect(studioTree(profile)).toEqual(
      ["audio", "code", "documents", "images", "media/films", "other", "video"].map((e) => `├── ${e}/`),
    );
  });
});
