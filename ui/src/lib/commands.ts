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
export const getFindings = (dbPath: string) => invokeCommand("get_findings", { dbPath });
export const recordDecision = (request: Request) => invokeCommand("record_decision", { request });
export const createPlan = (request: Request) => invokeCommand("create_plan", { request });
export const createPhotosPlan = (request: Request) => invokeCommand("create_photos_plan", { request });
export const createStructurePlan = (request: Request) =>
  invokeCommand("create_structure_plan", { request });
export const createSuggest = (request: Request) => invokeCommand("create_suggest", { request });
export const exportStructureStyle = (request: Request) =>
  invokeCommand("export_structure_style", { request });
export const executePlan = (request: Request) => invokeCommand("execute_plan", { request });
export const rollbackJournal = (request: Request) => invokeCommand("rollback_journal", { request });
export const getJournal = (query: Request) => invokeCommand("get_journal", { query });
export const transcriptStatus = () => invokeCommand("transcript_status", {});
export const runTranscript = (request: Request) => invokeCommand("run_transcript", { request });
export const searchTranscripts = (request: Request) => invokeCommand("search_transcripts", { request });
export const exportEditBin = (request: Request) => invokeCommand("export_edit_bin", { request });
export const firstLook = () => invokeCommand("first_look", {});
export const fullDiskAccessStatus = () => invokeCommand("full_disk_access_status", {});
export const openFullDiskAccessSettings = () => invokeCommand("open_full_disk_access_settings", {});
