// The screens of the page, what each shows in the navigation and when it may be opened.
// Findings and Decide open once the scan is complete; Plan then too, or whenever a
// plan is in hand; Run with a plan and its journal; the other screens always.
import type { WorkflowData } from "./workflow";

export type ScreenId =
  | "volumes"
  | "scan-progress"
  | "report"
  | "review"
  | "plan-preview"
  | "execute"
  | "history"
  | "settings"
  | "structure-studio";

export interface ScreenHeader {
  eyebrow: string;
  title: string;
  summary: string;
}

export interface ScreenInfo {
  label: string;
  shortLabel: string;
  description: string;
  header: ScreenHeader | null;
  available: (data: WorkflowData) => boolean;
  refusal: string;
}

const isSet = (value: unknown): boolean => value !== undefined && value !== null && value !== "";
const always = () => true;

export const SCREENS: Record<ScreenId, ScreenInfo> = {
  volumes: {
    label: "Home",
    shortLabel: "Home",
    description: "Pick a folder.",
    header: null,
    available: always,
    refusal: "",
  },
  "scan-progress": {
    label: "Scanning",
    shortLabel: "Scan",
    description: "In progress.",
    header: {
      eyebrow: "Scanning",
      title: "Looking through files…",
      summary: "You’ll land on findings when this finishes.",
    },
    available: (d) => isSet(d.scanId),
    refusal: "Start a scan first",
  },
  report: {
    label: "Findings",
    shortLabel: "Findings",
    description: "Folders and duplicates.",
    header: {
      eyebrow: "Findings",
      title: "Folders & duplicates",
      summary: "Apply a folder plan, or review duplicates first.",
    },
    available: (d) => d.scanComplete === true && (isSet(d.dbPath) || isSet(d.reportJsonPath)),
    refusal: "Finish a scan to open findings",
  },
  review: {
    label: "Decide",
    shortLabel: "Decide",
    description: "Keep or quarantine.",
    header: {
      eyebrow: "Decide",
      title: "Keep or quarantine?",
      summary: "Quarantine moves copies aside — it doesn’t delete.",
    },
    available: (d) => d.scanComplete === true && isSet(d.dbPath),
    refusal: "Open findings from a completed scan first",
  },
  "plan-preview": {
    label: "Plan",
    shortLabel: "Plan",
    description: "Preview moves.",
    header: {
      eyebrow: "Plan",
      title: "What will move",
      summary: "Exact list. Stop here if anything looks wrong.",
    },
    available: (d) => isSet(d.plan) || (d.scanComplete === true && isSet(d.dbPath) && isSet(d.targetRoot)),
    refusal: "Build a plan from findings or review first",
  },
  execute: {
    label: "Run",
    shortLabel: "Run",
    description: "Apply plan.",
    header: { eyebrow: "Run", title: "Confirm and run", summary: "Writes a journal so you can undo." },
    available: (d) => isSet(d.plan) && isSet(d.journalPath),
    refusal: "Approve a plan first",
  },
  history: {
    label: "History",
    shortLabel: "History",
    description: "Undo past runs.",
    header: { eyebrow: "History", title: "Past runs", summary: "Open a journal to roll back." },
    available: always,
    refusal: "",
  },
  settings: {
    label: "Settings",
    shortLabel: "Settings",
    description: "Prefs.",
    header: {
      eyebrow: "Settings",
      title: "Preferences",
      summary: "Transcription is optional. Default is off.",
    },
    available: always,
    refusal: "",
  },
  "structure-studio": {
    label: "Structure Studio",
    shortLabel: "Studio",
    description: "Edit folder templates.",
    header: {
      eyebrow: "Pro",
      title: "Structure Studio",
      summary: "Set your folder tree. Live preview. Export TOML.",
    },
    available: always,
    refusal: "",
  },
};

export const WORKFLOW_STEPS: ScreenId[] = ["scan-progress", "report", "review", "plan-preview", "execute"];
export const SECONDARY_SCREENS: ScreenId[] = ["history", "structure-studio", "settings"];

function known(screen: string): screen is ScreenId {
  return Object.prototype.hasOwnProperty.call(SCREENS, screen);
}

export function screenAvailable(screen: string, data: WorkflowData): boolean {
  return known(screen) && SCREENS[screen].available(data);
}

export function screenRefusal(screen: string): string {
  return known(screen) ? SCREENS[screen].refusal : "";
}

/** Step number 1 to 5 of a workflow screen, 0 for any other screen. */
export function stepNumber(screen: ScreenId): number {
  return WORKFLOW_STEPS.indexOf(screen) + 1;
}
