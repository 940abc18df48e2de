// Where run journals go: the folder "journals" under the application data
// directory, one journal a run, so a rerun never writes over an earlier run's
// record.
import { appDataDir, joinPath } from "./bridge";

/** The folder "journals" under the application data directory, created with its parents. */
export async function journalFolder(): Promise<string> {
  const folder = joinPath(await appDataDir(), "journals");
  const fs = await import("../services/fs");
  await fs.mkdir(folder);
  return folder;
}

/**
 * The n-th run of a plan writes "journal-<plan_id>-<n>.json"; the first keeps
 * "journal-<plan_id>.json". Every run gets its own journal, so an undone run
 * stays on record beside the next one.
 */
export function journalName(planId: string, run: number): string {
  return run <= 1 ? `journal-${planId}.json` : `journal-${planId}-${run}.json`;
}

/** The first journal name of the plan that no file in `taken` uses yet. */
export function freeJournalName(planId: string, taken: ReadonlySet<string>): string {
  for (let run = 1; ; run++) {
    const name = journalName(planId, run);
    if (!taken.has(name)) return name;
  }
}

/** The first journal of the plan in `folder` that no run has written yet. */
export async function freeJournalPath(folder: string, planId: string): Promise<string> {
  const fs = await import("../services/fs");
  const taken = new Set((await fs.readDir(folder)).map((entry) => entry.name));
  return joinPath(folder, freeJournalName(planId, taken));
}

/** Where the journal of a plan's next run goes: a fresh name in the journals folder. */
export async function journalPathForPlan(planId: string): Promise<string> {
  return freeJournalPath(await journalFolder(), planId);
}

/** The journal a run is about to write: the chosen one unless a run already wrote it, else the next free one beside it. */
export async function journalForRun(chosen: string, planId: string): Promise<string> {
  const fs = await import("../services/fs");
  if (!(await fs.exists(chosen))) return chosen;
  const folder = chosen.slice(0, Math.max(chosen.lastIndexOf("/"), 0)) || "/";
  return freeJournalPath(folder, planId);
}
