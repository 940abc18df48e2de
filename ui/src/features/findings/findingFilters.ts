// What the findings preview counts and how its media filter sorts findings.
import type { ReviewFindingKind as FindingKind, ReviewFinding } from "../../lib/commands";
import type { Tone } from "../../components/tone";
import { extensionOf } from "../../lib/paths";

export const FINDING_KINDS: { kind: FindingKind; label: string; tone: Tone }[] = [
  { kind: "ExactDuplicate", label: "Exact", tone: "primary" },
  { kind: "PerceptualDuplicate", label: "Perceptual", tone: "info" },
  { kind: "MigrationArtifact", label: "Migration", tone: "warning" },
  { kind: "BackupArtifact", label: "Backup", tone: "success" },
];

export type MediaFilter = "all" | "video" | "images" | "other";

export const MEDIA_FILTERS: { id: MediaFilter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "video", label: "Video" },
  { id: "images", label: "Images" },
  { id: "other", label: "Other" },
];

const VIDEO = new Set(["mp4", "mov", "mkv", "m4v", "avi", "mts", "m2ts", "webm"]);
const IMAGES = new Set([
  "jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "gif", "bmp", "raw", "cr2", "nef", "arw", "dng", "orf", "rw2",
]);

export function mediaFilterMatches(finding: ReviewFinding, filter: MediaFilter): boolean {
  if (filter === "all") return true;
  const paths = [...finding.member_paths, ...finding.actionable_paths];
  if (finding.canonical_path) paths.push(finding.canonical_path);
  const extensions = paths.map(extensionOf);
  const video = extensions.some((e) => VIDEO.has(e));
  const images = extensions.some((e) => IMAGES.has(e));
  if (filter === "video") return video;
  if (filter === "images") return images;
  return !video && !images;
}

export interface FindingStats {
  count: number;
  recoverable: number;
  sacred: number;
  decisions: number;
  clusters: number;
}

export function findingStats(findings: readonly ReviewFinding[], decisions: number, clusters: number): FindingStats {
  let recoverable = 0;
  let sacred = 0;
  for (const f of findings) {
    if (Number.isFinite(f.recoverable_bytes) && f.recoverable_bytes > 0) recoverable += f.recoverable_bytes;
    if (f.contains_sacred) sacred += 1;
  }
  return { count: findings.length, recoverable, sacred, decisions, clusters };
}

/** The number of findings of each kind, in one pass. */
export function kindCounts(findings: readonly ReviewFinding[]): Map<FindingKind, number> {
  const counts = new Map<FindingKind, number>();
  for (const f of findings) counts.set(f.kind, (counts.get(f.kind) ?? 0) + 1);
  return counts;
}
