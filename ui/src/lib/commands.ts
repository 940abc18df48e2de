// One thin wrapper per command; the screens call these, never invokeCommand directly.
// Request and result records are typed by the screens that use them.
import { invokeCommand } from "./bridge";

type Request = Record<string, unknown>;

export const startScan = (request: Request) => invokeCommand("start_scan", { request });
export const getScanStatus = (scanId: string) => invokeCommand("get_scan_status", { scanId });
export const cancelScan = (scanId: string) => invokeCommand("cancel_scan", { scanId });
export const readZorvinReport = (reportJsonPath: string) =>
  invokeCommand("read_zorvin_report", { reportJsonPath });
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
