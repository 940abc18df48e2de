// The record that carries one piece of work from screen to screen.

export type ScanGoal = "sort" | "duplicates" | "space";

export interface WorkflowData {
  targetRoot?: string;
  intent?: ScanGoal;
  scanId?: string;
  dbPath?: string;
  reportJsonPath?: string | null;
  reportHtmlPath?: string | null;
  /** The action plan to preview and run; its shape belongs to the plan commands. */
  plan?: unknown;
  journalPath?: string;
}

export interface NavigateOptions {
  resetWorkflow?: boolean;
}

/** The record after a navigation: replaced on reset, else every named field replaces the current one. */
export function nextWorkflow(
  current: WorkflowData,
  data: Partial<WorkflowData> | undefined,
  options: NavigateOptions | undefined,
): WorkflowData {
  if (options?.resetWorkflow) return { ...(data ?? {}) };
  if (!data) return current;
  return { ...current, ...data };
}
