// One thin wrapper per command; the screens call these, never invokeCommand directly.
// Request and result records are typed by the screens that use them.
import { invokeCommand } from "./bridge";

type Request = Record<string, unknown>;

/** What start_scan takes; every path absolute. */
export interface ScanRequest {
  target_root: string;
  db_path: string;
  summary_path: string;
  mode?: "quick" | "metadata" | "full";
  stage_profile?: string;
  stats_path?: string;
  report_json_path?: string;
  report_html_path?: string;
  audio_bpm_bucket_width?: number;
}

export type ScanJobStatus = "queued" | "running" | "completed" | "cancel_requested" | "cancelled" | "failed";

export interface ScanArtifacts {
  target_root: string;
  db_path: string | null;
  summary_path: string | null;
  stats_path: string | null;
  report_json_path: string | null;
  report_html_path: string | null;
  artifact_state: "pending" | "complete" | "partial";
}

export interface ScanProgress {
  stage: string;
  processed_files: number;
  total_files: number | null;
  logical_bytes: number;
  allocated_bytes: number;
  message: string;
}

export interface ScanJobResult {
  elapsed_ms: number;
  file_count: number;
  dir_count: number;
  total_size_bytes: number;
  total_allocated_bytes: number;
  sparse_bytes: number;
  sparse_file_count: number;
  exact_duplicate_groups: number;
  candidate_duplicate_groups: number;
  perceptual_duplicate_groups: number;
  migration_artifacts: number;
  backup_artifacts: number;
}

/** One scan job as get_scan_status reports it. */
export interface ScanJobRecord {
  scan_id: string;
  mode: string;
  status: ScanJobStatus;
  requested_at: string;
  started_at: string | null;
  completed_at: string | null;
  artifacts: ScanArtifacts;
  progress: ScanProgress | null;
  result: ScanJobResult | null;
  error: string | null;
}

export const startScan = (request: ScanRequest) => invokeCommand<ScanJobRecord>("start_scan", { request });
export const getScanStatus = (scanId: string) => invokeCommand<ScanJobRecord>("get_scan_status", { scanId });
export const cancelScan = (scanId: string) => invokeCommand<ScanJobRecord>("cancel_scan", { scanId });
/** The stored report, checked against its schema; the screens read the members they show. */
export const readZorvinReport = (reportJsonPath: string) =>
  invokeCommand<Record<string, unknown>>("read_zorvin_report", { reportJsonPath });
export type FindingKind = "ExactDuplicate" | "PerceptualDuplicate" | "MigrationArtifact" | "BackupArtifact";

export interface ReviewItem {
  id: string;
  risk_band: string;
  recommended_human_question: string;
  reason: string;
}

export interface ReviewFinding {
  item: ReviewItem;
  kind: FindingKind;
  member_paths: string[];
  actionable_paths: string[];
  canonical_path: string | null;
  recoverable_bytes: number;
  contains_sacred: boolean;
}

export interface UserDecision {
  id: string;
  review_id: string;
  decision: "Keep" | "Delete" | "Skip";
  paths_affected: string[];
  canonical_path: string | null;
}

export interface FindingsResponse {
  findings: ReviewFinding[];
  decisions: UserDecision[];
  stats: { file_nodes: number; dir_nodes: number; clusters: number; edges: number };
}

export interface DecisionRequest {
  db_path: string;
  review_id: string;
  decision: string;
  notes?: string;
}

export interface DecisionResponse {
  decision: UserDecision;
  remaining_findings: number;
}

export interface PlannedAction {
  action_id: string;
  action_type: string;
  source_path: string;
  target_path?: string | null;
  risk_level: string;
  confidence: number;
  rationale: string;
  requires_approval: boolean;
}

export interface ActionPlan {
  plan_id: string;
  checksum: string;
  risk_level: string;
  requires_human_approval: boolean;
  summary: { total_space_recoverable: number };
  actions: PlannedAction[];
}

export interface PlanRequest {
  db_path: string;
  quarantine_root: string;
  output_path?: string;
}

export interface PlanResponse {
  plan: ActionPlan;
  output_path: string | null;
}

export interface ExecutionApproval {
  schema_version: string;
  approval_id: string;
  approved_by: string;
  approved_at: string;
  plan_id: string;
  plan_checksum: string;
  approved_action_ids: string[];
  acknowledgement: string;
  signature: null;
}

export interface ExecuteRequest {
  plan: ActionPlan;
  approval: ExecutionApproval;
  journal_path: string;
}

export interface JournalEntry {
  op_id: string;
  action: string;
  source: string;
  target?: string | null;
  status: string;
}

export interface ExecutionResult {
  plan_id: string;
  entries: JournalEntry[];
  succeeded: number;
  failed: number;
  failed_items: unknown[];
}

export interface RollbackResult {
  rolled_back: number;
  skipped: number;
  hash_verified: number;
  recovered: number;
}

export const getFindings = (dbPath: string) => invokeCommand<FindingsResponse>("get_findings", { dbPath });
export const recordDecision = (request: DecisionRequest) =>
  invokeCommand<DecisionResponse>("record_decision", { request });
export const createPlan = (request: PlanRequest) => invokeCommand<PlanResponse>("create_plan", { request });
export const createPhotosPlan = (request: Request) => invokeCommand("create_photos_plan", { request });
export const createStructurePlan = (request: Request) =>
  invokeCommand("create_structure_plan", { request });
export const createSuggest = (request: Request) => invokeCommand("create_suggest", { request });
export const exportStructureStyle = (request: Request) =>
  invokeCommand("export_structure_style", { request });
export const executePlan = (request: ExecuteRequest) => invokeCommand<ExecutionResult>("execute_plan", { request });
export const rollbackJournal = (journalPath: string) =>
  invokeCommand<RollbackResult>("rollback_journal", { request: { journal_path: journalPath } });
export const getJournal = (journalPath: string) =>
  invokeCommand<{ entries: JournalEntry[] }>("get_journal", { query: { journal_path: journalPath } });
export const transcriptStatus = () => invokeCommand("transcript_status", {});
export const runTranscript = (request: Request) => invokeCommand("run_transcript", { request });
export const searchTranscripts = (request: Request) => invokeCommand("search_transcripts", { request });
export const exportEditBin = (request: Request) => invokeCommand("export_edit_bin", { request });
export interface FirstLookShelf {
  path: string;
  state: "read" | "locked" | "absent";
  file_count: number;
  total_bytes: number;
}

export interface FirstLook {
  headline: {
    kind: "drop_zone" | "quiet" | "looks_copied" | "fattest_shelf" | string;
    bytes?: number;
    path?: string;
    top_group?: { copies: number; basename: string; size_bytes: number; locations: string[] } | null;
  };
  shelves: FirstLookShelf[];
  coverage: { read: string[]; locked: string[]; truncated: boolean };
}

export const firstLook = () => invokeCommand<FirstLook>("first_look", {});
export const fullDiskAccessStatus = () => invokeCommand<{ granted: boolean | null }>("full_disk_access_status", {});
export const openFullDiskAccessSettings = () => invokeCommand("open_full_disk_access_settings", {});
