// What the editing bin of a transcript search is called and holds.
import type { TranscriptSearchHit } from "../../lib/commands";

export function binName(query: string): string {
  return query.trim() || "Quillmoor hits";
}

export function binFileName(query: string): string {
  const base = (query.trim() || "quillmoor-hits").replace(/[^A-Za-z0-9_.-]+/g, "-").toLowerCase();
  return `${base}-bin.xml`;
}

/** Each media file once, in the order of its first hit. */
export function binClips(hits: TranscriptSearchHit[]): string[] {
  return [...new Set(hits.map((hit) => hit.media_path).filter((path) => path !== ""))];
}

