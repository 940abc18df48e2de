// Which open finding Decide shows. A finding skipped during this visit stays
// open in the database, so it is passed over until only skipped ones remain;
// those then come round in the order they were skipped, so every finding of
// the queue can be reached with Skip.
import type { ReviewFinding } from "../../lib/commands";

/** The first finding not skipped yet, else the one skipped longest ago; none for an empty queue. */
export function currentFinding(findings: readonly ReviewFinding[], skipped: readonly string[]): ReviewFinding | null {
  const fresh = findings.find((f) => !skipped.includes(f.item.id));
  if (fresh) return fresh;
  for (const id of skipped) {
    const again = findings.find((f) => f.item.id === id);
    if (again) return again;
  }
  return findings[0] ?? null;
}

/** The skip order once `id` was skipped again: it moves to the back. */
export function afterSkip(skipped: readonly string[], id: string): string[] {
  return [...skipped.filter((s) => s !== id), id];
}
