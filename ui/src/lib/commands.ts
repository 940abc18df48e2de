// One thin wrapper per command; the screens call these, never invokeCommand directly.
// The request and result records follow the commands' JSON forms.
import { invokeCommand } from "./bridge";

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
  /** The folder the scan walked: target_root with its links resolved; set once complete. */
  scan_root?: string | null;
}

export interface ScanProgress {
  stage: string;
  processed_files: number;
  total_files: number | null;
  logical_bytes: number;
  allocated_bytes: number;
  message: string;
  // The stage's place among the scan's steps (from 1) and their number.
  step?: number | null;
  steps?: number | null;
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
  names_not_utf8?: number;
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

export type ReviewFindingKind = "ExactDuplicate" | "PerceptualDuplicate" | "MigrationArtifact" | "BackupArtifact";
export type RiskLevel = "Low" | "Medium" | "High" | "Critical";
export type ActionType = "Move" | "Rename" | "Mkdir" | "Hardlink" | "Copy" | "Quarantine" | "MarkDelete";
export type Decision = "Keep" | "Delete" | "Skip";

export interface EvidenceAtom {
  kind: string;
  value: unknown;
  weight: number;
  source: string;
}

/** One step of a plan; sent back unchanged inside an ExecuteRequest. */
export interface PlannedAction {
  action_id: string;
  action_type: ActionType;
  source_path: string;
  target_path: string | null;
  risk_level: RiskLevel;
  confidence: number;
  rationale: string;
  requires_approval: boolean;
  [key: string]: unknown;
}

export interface ReviewItem {
  id: string;
  run_id: string;
  node_or_cluster_id: string;
  reason: string;
  competing_hypotheses: { classification: string; confidence: number; evidence: EvidenceAtom[] }[];
  recommended_human_question: string;
  associated_bundle: string;
  risk_band: RiskLevel;
  candidate_actions_blocked: PlannedAction[];
  created_at: string;
  resolved: boolean;
  resolution: {
    resolved_at: string;
    chosen_classification: string | null;
    chosen_action: string | null;
    reviewer_notes: string | null;
  } | null;
}

export interface ReviewFinding {
  item: ReviewItem;
  kind: ReviewFindingKind;
  member_paths: string[];
  actionable_paths: string[];
  canonical_path: string | null;
  recoverable_bytes: number;
  contains_sacred: boolean;
}

export interface UserDecision {
  id: string;
  review_id: string;
  subject_id: string;
  subject_kind: ReviewFindingKind;
  decision: Decision;
  paths_affected: string[];
  canonical_path: string | null;
  decided_at: string;
  notes: string | null;
}

export interface StoreStats {
  file_nodes: number;
  dir_nodes: number;
  clusters: number;
  edges: number;
}

/** Which open findings a page lists: all, or those whose paths show videos, images, or neither. */
export type MediaFilter = "all" | "video" | "images" | "other";

/** A page of the open findings that pass `media`: `limit` from 1 to 1000, from `offset` (default 0). */
export interface FindingsPageRequest {
  db_path: string;
  limit: number;
  offset?: number;
  media?: MediaFilter;
}

/** What every open finding adds up to; `kinds` holds each kind once, in the order of the kinds. */
export interface QueueTotals {
  recoverable_bytes: number;
  sacred: number;
  kinds: { kind: ReviewFindingKind; findings: number }[];
  video: number;
  images: number;
  other: number;
}

/** One page in queue order; `total` counts the open findings that pass the filter. */
export interface FindingsPageResponse {
  findings: ReviewFinding[];
  offset: number;
  total: number;
  remaining_findings: number;
  decision_count: number;
  totals: QueueTotals;
  stats: StoreStats;
}

/** `decision`: keep, delete or skip (or k, d, s), any case. */
export interface DecisionRequest {
  db_path: string;
  review_id: string;
  decision: string;
  notes?: string | null;
}

/** `answer_id` names the answer for `undo_decision`; the counts are those after it. */
export interface DecisionResponse {
  decision: UserDecision;
  remaining_findings: number;
  answer_id: string;
  decision_count: number;
}

/** How far the run writing a journal has come; all zero when none is. */
export interface RunStatus {
  running: boolean;
  stop_requested: boolean;
  entries_done: number;
  entries_total: number;
  bytes_done: number;
  bytes_total: number;
}

/** The head of the review queue: at most `limit` open findings, and the counts of all. */
export interface QueueResponse {
  findings: ReviewFinding[];
  remaining_findings: number;
  decision_count: number;
}

/** A bulk answer: by folder with `quarantine_under`, else every finding of `subject_kind` as its card suggests. */
export interface BulkDecisionRequest {
  db_path: string;
  quarantine_under?: string | null;
  subject_kind?: ReviewFindingKind | null;
}

export interface BulkDecisionResponse {
  findings: number;
  files: number;
  bytes: number;
  answer_id: string | null;
  remaining_findings: number;
  decision_count: number;
}

export interface UndoResponse {
  findings: number;
  remaining_findings: number;
  decision_count: number;
}

/** An action plan as a plan command answers it; only the members the screens read are named. */
export interface ActionPlan {
  plan_id: string;
  created_at: string;
  volume_root: string;
  actions: PlannedAction[];
  summary: { total_space_recoverable: number; [key: string]: unknown };
  requires_human_approval: boolean;
  risk_level: RiskLevel;
  checksum: string;
  /** Page-side, never sent: the plan's actions stay in the command layer and are read a page at a time; `actions` is then empty. */
  kept?: KeptActions;
  [key: string]: unknown;
}

/** The moves of one top folder of a plan, and of the folders after the named ones together. */
export interface FolderMoves {
  folder: string;
  count: number;
  bytes: number;
}

export interface OtherFolders {
  folders: number;
  count: number;
  bytes: number;
}

/** What the page knows of a kept plan's actions without reading them all. */
export interface KeptActions {
  total: number;
  folders: FolderMoves[];
  other_folders: OtherFolders;
  /** The first page, as `create_kept_plan` answered it. */
  first: PlannedAction[];
}

/** The answer of `create_kept_plan`: the plan with no actions and no review items, and what the screens show of its actions. */
export interface KeptPlanResponse {
  plan: ActionPlan;
  total_actions: number;
  folders: FolderMoves[];
  other_folders: OtherFolders;
  actions: PlannedAction[];
  output_path: string | null;
}

export interface PlanPage {
  actions: PlannedAction[];
  offset: number;
  total: number;
}

export interface PlanRequest {
  db_path: string;
  quarantine_root: string;
  output_path?: string | null;
}

export interface PhotosPlanRequest {
  db_path: string;
  destination_root: string;
  max_actions?: number | null;
  output_path?: string | null;
}

export interface PlanResponse {
  plan: ActionPlan;
  output_path: string | null;
}

/** Built by the page for every run, never stored. */
export interface ExecutionApproval {
  schema_version: "1.0.0";
  approval_id: string;
  approved_by: string;
  approved_at: string;
  plan_id: string;
  plan_checksum: string;
  approved_action_ids: string[];
  acknowledgement: string;
  signature: null;
}

/** A kept plan's run: the command layer fills in the approval's action ids from the plan it keeps. */
export interface KeptExecuteRequest {
  plan_id: string;
  approval: ExecutionApproval;
  journal_path: string;
}

export interface ExecuteRequest {
  plan: ActionPlan;
  approval: ExecutionApproval;
  journal_path: string;
}

export type JournalStatus = "Pending" | "InProgress" | "Complete" | "Failed" | "RolledBack";

export interface JournalEntry {
  op_id: string;
  plan_id: string;
  action: ActionType;
  source: string;
  target: string | null;
  status: JournalStatus;
  error: string | null;
  [key: string]: unknown;
}

export interface ExecutionResult {
  plan_id: string;
  entries: JournalEntry[];
  succeeded: number;
  failed: number;
  failed_items: { action_id: string; source: string; error: string; error_kind: string }[];
}

export interface RollbackResult {
  rolled_back: number;
  skipped: number;
  hash_verified: number;
  recovered: number;
}

export interface JournalResponse {
  entries: JournalEntry[];
}

/** Style, prompt and template choose the folder layout; a template wins over the style. */
interface StructureChoice {
  structure_style?: string;
  structure_prompt?: string;
  structure_template?: string;
}

export interface SuggestRequest extends StructureChoice {
  db_path: string;
  target_root: string;
  scan_mode?: string;
}

export interface SuggestResponse {
  profile_id: string;
  structure_markdown: string;
  suggestion_count: number;
  folder_planes: string[];
  sample_moves: string[];
  style_id: string;
  prompt_fingerprint: string;
  prompt_unused_note: string | null;
}

export interface StructurePlanRequest extends StructureChoice {
  db_path: string;
  destination_root: string;
  include_review?: boolean;
  output_path?: string | null;
}

export interface ExportStructureStyleRequest extends StructureChoice {
  out_path: string;
}

export interface ExportStructureStyleResponse {
  path: string;
  profile_id: string;
  bytes: number;
}

export interface TranscriptStatusResponse {
  default_tier: string;
  local_backend: string | null;
  local_backend_found: boolean;
  local_backend_path?: string;
  local_backend_source?: string;
  resolution_blocker?: string;
  resolution_note?: string;
  api_wired: boolean;
  note?: string | null;
}

export interface RunTranscriptRequest {
  file_path: string;
  out_path?: string | null;
}

export interface RunTranscriptResponse {
  written: string;
  segments: number;
  language: string | null;
  model_hint: string | null;
  tier: string;
}

export interface SearchTranscriptsRequest {
  root: string;
  query: string;
  max_hits?: number | null;
}

export interface TranscriptSearchHit {
  media_path: string;
  sidecar_path: string;
  snippet: string;
  start_ms: number;
  end_ms: number;
}

export interface SearchTranscriptsResponse {
  hits: TranscriptSearchHit[];
}

export interface ExportEditBinRequest {
  bin_name: string;
  clips: string[];
  out_path: string;
}

export interface ExportEditBinResponse {
  written: string;
  clip_count: number;
  skipped_missing?: string[];
}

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

export type SitrepReport = Record<string, unknown>;

export interface FullDiskAccessStatus {
  granted: boolean | null;
  probe_path: string;
  note: string;
}

export const startScan = (request: ScanRequest) => invokeCommand<ScanJobRecord>("start_scan", { request });
export const getScanStatus = (scanId: string) => invokeCommand<ScanJobRecord>("get_scan_status", { scanId });
export const cancelScan = (scanId: string) => invokeCommand<ScanJobRecord>("cancel_scan", { scanId });
/** The stored report, checked against its schema; the screens read the members they show. */
export const readZorvinReport = (reportJsonPath: string) =>
  invokeCommand<Record<string, unknown>>("read_zorvin_report", { reportJsonPath });
export const getFindingsPage = (request: FindingsPageRequest) =>
  invokeCommand<FindingsPageResponse>("get_findings_page", { request });
export const recordDecision = (request: DecisionRequest) =>
  invokeCommand<DecisionResponse>("record_decision", { request });
export const getReviewQueue = (request: { db_path: string; limit: number }) =>
  invokeCommand<QueueResponse>("get_review_queue", { request });
export const previewBulkDecision = (request: BulkDecisionRequest) =>
  invokeCommand<BulkDecisionResponse>("preview_bulk_decision", { request });
export const recordBulkDecision = (request: BulkDecisionRequest) =>
  invokeCommand<BulkDecisionResponse>("record_bulk_decision", { request });
export const undoDecision = (request: { db_path: string; answer_id: string }) =>
  invokeCommand<UndoResponse>("undo_decision", { request });
export const createPlan = (request: PlanRequest) => invokeCommand<PlanResponse>("create_plan", { request });
export const createKeptPlan = (request: PlanRequest) => invokeCommand<KeptPlanResponse>("create_kept_plan", { request });
export const getPlanActions = (request: { plan_id: string; limit: number; offset: number }) =>
  invokeCommand<PlanPage>("get_plan_actions", { request });
export const createPhotosPlan = (request: PhotosPlanRequest) =>
  invokeCommand<PlanResponse>("create_photos_plan", { request });
export const createStructurePlan = (request: StructurePlanRequest) =>
  invokeCommand<PlanResponse>("create_structure_plan", { request });
export const createSuggest = (request: SuggestRequest) => invokeCommand<SuggestResponse>("create_suggest", { request });
export const exportStructureStyle = (request: ExportStructureStyleRequest) =>
  invokeCommand<ExportStructureStyleResponse>("export_structure_style", { request });
export const executePlan = (request: ExecuteRequest) => invokeCommand<ExecutionResult>("execute_plan", { request });
export const executeKeptPlan = (request: KeptExecuteRequest) =>
  invokeCommand<ExecutionResult>("execute_kept_plan", { request });
export const rollbackJournal = (request: { journal_path: string }) =>
  invokeCommand<RollbackResult>("rollback_journal", { request });
export const getJournal = (query: { journal_path: string }) => invokeCommand<JournalResponse>("get_journal", { query });
export const getRunProgress = (query: { journal_path: string }) => invokeCommand<RunStatus>("get_run_progress", { query });
export const stopExecution = (query: { journal_path: string }) => invokeCommand<{ stopping: boolean }>("stop_execution", { query });
export const transcriptStatus = () => invokeCommand<TranscriptStatusResponse>("transcript_status", {});
export const runTranscript = (request: RunTranscriptRequest) =>
  invokeCommand<RunTranscriptResponse>("run_transcript", { request });
export const searchTranscripts = (request: SearchTranscriptsRequest) =>
  invokeCommand<{ hits: TranscriptSearchHit[] }>("search_transcripts", { request });
export const exportEditBin = (request: ExportEditBinRequest) =>
  invokeCommand<ExportEditBinResponse>("export_edit_bin", { request });
export const firstLook = (roots?: string[]) => invokeCommand<FirstLook>("first_look", { roots });
export const agentDiskSitrep = (args: { roots?: string[]; destDirs?: string[]; neededBytes?: number } = {}) =>
  invokeCommand<SitrepReport>("agent_disk_sitrep", args);
export const fullDiskAccessStatus = () => invokeCommand<FullDiskAccessStatus>("full_disk_access_status", {});
export const openFullDiskAccessSettings = () => invokeCommand<null>("open_full_disk_access_settings", {});
