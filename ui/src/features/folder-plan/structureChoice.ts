// The folder layout the user is looking at: style chip, shelf prompt and
// template path, and whether the suggestion shown still matches them.
import type { AppMode } from "../../lib/preferences";
import type { SuggestResponse } from "../../lib/commands";

export const STRUCTURE_STYLES = [
  { id: "media-archive", label: "Media archive" },
  { id: "flat-type", label: "Flat type" },
  { id: "greek-gods", label: "Theme labels" },
];

export const PROMPT_LIMIT = 200;

/** A suggestion with the trimmed inputs that produced it. */
export interface ShownSuggestion {
  response: SuggestResponse;
  style: string;
  prompt: string;
  template: string;
}

/** Optional request fields: trimmed, and left out when empty. */
export function optionalText(text: string): string | undefined {
  const trimmed = text.trim();
  return trimmed === "" ? undefined : trimmed;
}

export function suggestionIsCurrent(
  shown: ShownSuggestion | null,
  inputs: { style: string; promptInput: string; appliedPrompt: string; template: string },
): boolean {
  if (!shown) return true;
  const applied = inputs.appliedPrompt.trim();
  return (
    inputs.promptInput.trim() === applied &&
    shown.prompt === applied &&
    shown.style === inputs.style &&
    shown.template === inputs.template.trim()
  );
}

/** Folder plan first in structure mode, never in cleanse mode, and for the sort goal without a mode. */
export function folderPlanFirst(mode: AppMode | undefined, goal: string | undefined): boolean {
  if (mode === "structure") return true;
  if (mode === "cleanse") return false;
  return goal === "sort";
}

export function reviewFirst(
  mode: AppMode | undefined,
  goal: string | undefined,
  findingsLoaded: boolean,
  canReview: boolean,
): boolean {
  if (!findingsLoaded || !canReview || folderPlanFirst(mode, goal)) return false;
  return goal === "duplicates" || goal === undefined || (mode === "cleanse" && goal === "sort");
}

export function exportFileName(profileId: string): string {
  return `export-${profileId}.toml`;
}

/** The file name used when no save dialog can be shown: safe characters only. */
export function fallbackExportFileName(profileId: string): string {
  return exportFileName(profileId.replace(/[^A-Za-z0-9._-]+/g, "_"));
}

export function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter((part) => part !== "");
  return parts[parts.length - 1] ?? "";
}

export const MARKDOWN_PREVIEW_LIMIT = 4000;

export function markdownPreview(markdown: string): { text: string; cut: boolean } {
  return markdown.length > MARKDOWN_PREVIEW_LIMIT
    ? { text: markdown.slice(0, MARKDOWN_PREVIEW_LIMIT), cut: true }
    : { text: markdown, cut: false };
}
