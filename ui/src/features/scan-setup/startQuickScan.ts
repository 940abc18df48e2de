// Starting a scan: the page picks the run folder, the command layer runs the job.
// Every output of a run goes into scans/<folder name>/<run id> under the data
// directory; once the job is registered, Scanning opens with a fresh workflow record.
import { appDataDir, isDesktopShell, joinPath } from "../../lib/bridge";
import { startScan, type ScanRequest } from "../../lib/commands";
import type { ScanGoal } from "../../lib/workflow";
import type { Navigate } from "../../app/navigation";
import { newRunId, scanFolderName, scanModeForGoal, type ScanMode } from "./scanFolder";

// The store accepts any path; the extension only tells people what the file is.
const DATABASE_FILE = "graph.sqlite";

export async function buildScanRequest(root: string, mode: ScanMode, runId: string = newRunId()): Promise<ScanRequest> {
  if (!isDesktopShell()) throw new Error("Quick scan needs the desktop app.");
  const runFolder = joinPath(await appDataDir(), "scans", scanFolderName(root), runId);
  return {
    target_root: root,
    db_path: joinPath(runFolder, DATABASE_FILE),
    summary_path: joinPath(runFolder, "summary.txt"),
    stats_path: joinPath(runFolder, "stats.json"),
    report_json_path: joinPath(runFolder, "report.json"),
    report_html_path: joinPath(runFolder, "report.html"),
    mode,
  };
}

export async function startQuickScan(navigate: Navigate, root: string, goal: ScanGoal): Promise<void> {
  if (!isDesktopShell()) throw new Error("Quick scan needs the desktop app.");
  const request = await buildScanRequest(root, scanModeForGoal(goal));
  const record = await startScan(request);
  const artifacts = record.artifacts;
  navigate(
    "scan-progress",
    {
      scanId: record.scan_id,
      targetRoot: root,
      intent: goal,
      dbPath: artifacts?.db_path ?? request.db_path,
      reportJsonPath: artifacts?.report_json_path ?? request.report_json_path ?? null,
      reportHtmlPath: artifacts?.report_html_path ?? request.report_html_path ?? null,
    },
    { resetWorkflow: true },
  );
}
