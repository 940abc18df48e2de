// The finding kinds and media filters the findings preview offers, and the
// figures it shows from what every open finding adds up to. Which findings
// pass a media filter is the queue's to say (get_findings_page).
import type { FindingsPageResponse, MediaFilter, ReviewFindingKind as FindingKind } from "../../lib/commands";
import type { Tone } from "../../components/tone";

export const FINDING_KINDS: { kind: FindingKind; label: string; tone: Tone }[] = [
  { kind: "ExactDuplicate", label: "Exact", tone: "primary" },
  { kind: "PerceptualDuplicate", label: "Perceptual", tone: "info" },
  { kind: "MigrationArtifact", label: "Migration", tone: "warning" },
  { kind: "BackupArtifact", label: "Backup", tone: "success" },
];

export type { MediaFilter };

export const MEDIA_FILTERS: { id: MediaFilter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "video", label: "Video" },
  { id: "images", label: "Images" },
  { id: "other", label: "Other" },
];

export interface FindingStats {
  count: number;
  recoverable: number;
  sacred: number;
  decisions: number;
  clusters: number;
}

export function findingStats(page: FindingsPageResponse): FindingStats {
  return {
    count: page.remaining_findings,
    recoverable: page.totals.recoverable_bytes,
    sacred: page.totals.sacred,
    decisions: page.decision_count,
    clusters: page.stats.clusters,
  };
}

/** The number of open findings of `kind`. */
export function kindCount(page: FindingsPageResponse, kind: FindingKind): number {
  return page.totals.kinds.find((k) => k.kind === kind)?.findings ?? 0;
}
