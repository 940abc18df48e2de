// Names of scan run folders: every root gets its own folder under "scans", named
// so the runs of one root stand together, and every run a fresh id inside it.
// The folder name is a slug of the root (NFKD, at most 48 characters) and the
// FNV-1a hash of the root as received, so two roots with one slug stay apart.
import type { ScanGoal } from "../../lib/workflow";
import { randomId } from "../../lib/paths";

export type ScanMode = "quick" | "full";

export function scanModeForGoal(goal: ScanGoal | string | undefined | null): ScanMode {
  return goal === "duplicates" || goal === "space" ? "full" : "quick";
}

const SLUG_LIMIT = 48;

function slugOf(root: string): string {
  const slug = root
    .normalize("NFKD")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, SLUG_LIMIT)
    .replace(/-+$/, "");
  return slug || "scan-root";
}

/** FNV-1a over the UTF-16 code units of the text as received, as 8 hex digits. */
export function fnv1a32Hex(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

export function scanFolderName(root: string): string {
  return `${slugOf(root)}-${fnv1a32Hex(root)}`;
}

export function newRunId(): string {
  return randomId(() => `run-${Date.now().toString(16)}-${Math.random().toString(16).slice(2, 10)}`);
}
