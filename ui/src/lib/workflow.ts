// The record that carries one piece of work from screen to screen.

export type ScanGoal = "sort" | "duplicates" | "space";

export interface WorkflowData {
  /** The folder as the user chose it, shown and scanned again as typed. */
  targetRoot?: string;
  /**
   * The folder the scan walked (links resolved), which every stored path starts
   * from: whatever the road places beside the scanned files starts from it.
   */
  scanRoot?: string;
  intent?: ScanGoal;
  scanId?: string;
  dbPath?: string;
  /** Set once the scan finished and its database is complete; screens that read it wait for this. */
  scanComplete?: boolean;
  reportJsonPath?: string | null;
  reportHtmlPath?: string | null;
  /** The action plan to preview and run; its shape belongs to the plan commands. */
  plan?: unknown;
  journalPath?: string;
  /** The plan was built by Findings and has not run yet, so Plan shows it instead of building one. */
  planPrebuilt?: boolean;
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

/** The plan and journal Plan shows as they are: only a Findings plan that has not run yet. */
export function prebuiltPlanOf(data: WorkflowData): { plan?: unknown; journalPath?: string } {
  return data.planPrebuilt ? { plan: data.plan, journalPath: data.journalPath } : {};
}

/** Merged when Decide moves on: every earlier plan is dropped, so Plan builds the quarantine plan afresh. */
export const WITHOUT_PLAN: Partial<WorkflowData> = { plan: undefined, journalPath: undefined, planPrebuilt: undefined };

/** Merged once a plan has run: a rerun starts from Plan like any other plan. */
export const PLAN_RAN: Partial<WorkflowData> = { planPrebuilt: undefined };

// A Findings plan is shown and run on these screens only.
const PREBUILT_ROAD: ReadonlySet<string> = new Set(["report", "plan-preview", "execute"]);

/** The record on arrival at `screen`: a Findings plan that has not run is dropped once the user leaves its road. */
export function arriving(screen: string, data: WorkflowData): WorkflowData {
  return data.planPrebuilt && !PREBUILT_ROAD.has(screen) ? { ...data, ...WITHOUT_PLAN } : data;
}
