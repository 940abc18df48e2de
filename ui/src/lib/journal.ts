import { appDataDir, joinPath } from "./bridge";

/** Where the journal of a plan's run goes: "journals" under the application data directory. */
export async function journalPathForPlan(planId: string): Promise<string> {
  const folder = joinPath(await appDataDir(), "journals");
  const fs = await import("../services/fs");
  await fs.mkdir(folder);
  return joinPath(folder, `journal-${planId}.json`);
}
