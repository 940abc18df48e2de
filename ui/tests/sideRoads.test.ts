import { describe, expect, it } from "vitest";
import { binClips, binFileName, binName } from "../src/features/transcript-search/binExport";
import {
  fallbackExportFileName,
  exportFileName,
  folderPlanFirst,
  markdownPreview,
  reviewFirst,
  suggestionIsCurrent,
  type ShownSuggestion,
} from "../src/features/folder-plan/structureChoice";
import { backendTexts } from "../src/features/settings/tiers";
import type { SuggestResponse, TranscriptSearchHit } from "../src/lib/commands";

const hit = (media_path: string): TranscriptSearchHit => ({ media_path, sidecar_path: "", snippet: "", start_ms: 0, end_ms: 0 });

describe("edit bin", () => {
  it("names the bin and its file from the query", () => {
    expect(binFileName("Team Sync #3")).toBe("team-sync-3-bin.xml");
    expect(binFileName("  ")).toBe("quillmoor-hits-bin.xml");
    expect(binFileName("a__b..c--d/é")).toBe("a__b..c--d--bin.xml");
    expect(binName("  ")).toBe("Quillmoor hits");
    expect(binName(" Team Sync ")).toBe("Team Sync");
  });

  it("puts each media file in once, in the order of its first hit", () => {
    expect(binClips([hit("/m/b.mov"), hit("/m/a.mov"), hit(""), hit("/m/b.mov")])).toEqual(["/m/b.mov", "/m/a.mov"]);
  });
});

describe("folder suggestion", () => {
  const shown: ShownSuggestion = { response: {} as SuggestResponse, style: "flat-type", prompt: "shelves", template: "/t.toml" };
  const inputs = { style: "flat-type", promptInput: " shelves ", appliedPrompt: "shelves", template: " /t.toml " };

  it("is current only while style, prompt and template match what produced it", () => {
    expect(suggestionIsCurrent(null, inputs)).toBe(true);
    expect(suggestionIsCurrent(shown, inputs)).toBe(true);
    expect(suggestionIsCurrent(shown, { ...inputs, promptInput: "other" })).toBe(false);
    expect(suggestionIsCurrent(shown, { ...inputs, template: "" })).toBe(false);
    expect(suggestionIsCurrent(shown, { ...inputs, style: "greek-gods" })).toBe(false);
  });

  it.each([
    ["structure", "space", true, false],
    ["cleanse", "sort", false, true],
    ["cleanse", "duplicates", false, true],
    ["cleanse", undefined, false, true],
    ["cleanse", "space", false, false],
    [undefined, "sort", true, false],
  ] as const)("mode %s goal %s: folder plan first %s, review filled %s", (mode, goal, planFirst, review) => {
    expect(folderPlanFirst(mode, goal)).toBe(planFirst);
    expect(reviewFirst(mode, goal, true, true)).toBe(review);
    expect(reviewFirst(mode, goal, false, true)).toBe(false);
  });

  it("keeps the dialog's default name and cleans the fallback name", () => {
    expect(exportFileName("my style/final")).toBe("export-my style/final.toml");
    expect(fallbackExportFileName("my style/final")).toBe("export-my_style_final.toml");
  });

  it("cuts the Markdown preview only past 4000 characters", () => {
    expect(markdownPreview("x".repeat(4000))).toEqual({ text: "x".repeat(4000), cut: false });
    expect(markdownPreview("x".repeat(4001)).cut).toBe(true);
  });
});

describe("backend texts", () => {
  const status = { default_tier: "off", local_backend: null, local_backend_found: false, api_wired: false };
  it("fills the note or its fallback into the banner", () => {
    expect(backendTexts({ ...status, resolution_blocker: "override_unusable" }).bannerDetail).toContain(
      "QUILLMOOR_ZORVIN_WHISPER (override unusable)",
    );
    expect(
      backendTexts({ ...status, resolution_blocker: "found_not_runnable", resolution_note: "exit 2" }).bannerDetail,
    ).toContain("Reinstall the backend (exit 2)");
    expect(backendTexts({ ...status, resolution_blocker: "something_new" }).bannerTitle).toBe(
      "Local tier selected — no whisper backend found",
    );
  });
});
