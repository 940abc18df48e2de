// Scanning: one job followed from start to end, with live counters and Cancel.
// The file count and the meter show one running maximum; once every file has been looked at the
// meter stays full and the step meter below it follows the steps still to come. Findings opens
// once, 400 ms after the job completes or on "See findings →", whichever comes first.
import { useEffect, useRef, useState } from "react";
import { EmptyState, SectionCard, Tile } from "../../components/Cards";
import { ProgressMeter } from "../../components/ProgressMeter";
import { StatusBanner } from "../../components/StatusBanner";
import { isDesktopShell } from "../../lib/bridge";
import { cancelScan, type ScanArtifacts, type ScanJobRecord, type ScanProgress } from "../../lib/commands";
import { describeError, formatBytes } from "../../lib/format";
import { StepMeter } from "./StepMeter";
import { isTerminal, useScanStatusPolling } from "./useScanStatusPolling";

const HAND_OFF_MS = 400;
// The scanner's own words once its per-file phase is over.
const FILES_DONE = "scan metadata complete";
const thousands = (n: number) => n.toLocaleString("en-US");

// A running maximum while the files are counted, so the count never steps
// back while the screen lives. Once the scanner has kept its files, the count
// is theirs, as the result's will be: a file that vanished or stopped being a
// regular file while it was read was counted, but is not kept. Groups and
// recoverable bytes are known only once the duplicates were compared, at the
// end: the tiles say so rather than show a guess.
function nextFiles(previous: number, record: ScanJobRecord): number {
  const progress = record.progress ?? null;
  const kept = record.result?.file_count ?? (progress && filesKept(progress) ? progress.processed_files : null);
  return kept ?? Math.max(previous, progress?.processed_files ?? 0);
}

// The scanner's last report, and every later step's, carry the files it kept.
const filesKept = (progress: ScanProgress) =>
  progress.message === FILES_DONE || !countingFiles(progress);

// The walk and the per-file phase count files; every later step reports the finished count.
const countingFiles = (progress: ScanProgress | null) =>
  !progress || progress.total_files == null || progress.stage === "walk" || progress.stage === "scan";

function StatusLine({ record, elapsed, targetRoot }: { record: ScanJobRecord | null; elapsed: number; targetRoot: string }) {
  switch (record?.status) {
    case "failed":
      return <StatusBanner tone="warning" title="Scan failed" detail={record.error || "Unknown error"} />;
    case "cancelled":
      return <StatusBanner tone="info" title="Scan cancelled" detail="Stopped before results were ready." />;
    case "completed": {
      const r = record.result;
      const onDisk = formatBytes(r?.total_allocated_bytes ?? r?.total_size_bytes ?? 0);
      // Names that are not UTF-8 cannot be stored: say so rather than show fewer files unexplained.
      const notCompared = r?.names_not_utf8
        ? ` · ${r.names_not_utf8} ${r.names_not_utf8 === 1 ? "file" : "files"} not compared: name not valid UTF-8`
        : "";
      return (
        <StatusBanner
          tone="success"
          title="Scan complete"
          detail={`${r?.file_count ?? 0} files · ${r?.exact_duplicate_groups ?? 0} duplicate groups · ${onDisk} on disk${notCompared}`}
        />
      );
    }
    case "cancel_requested":
      return <StatusBanner tone="info" title="Cancelling…" detail={record.progress?.message ?? targetRoot} />;
    default:
      return <StatusBanner tone="info" title={`Scanning… (${elapsed}s)`} detail={record?.progress?.message ?? targetRoot} />;
  }
}

export function ScanProgressScreen(props: {
  scanId: string;
  targetRoot: string;
  onGoHome: () => void;
  onCompleted: (artifacts: ScanArtifacts) => void;
}) {
  const { scanId, onCompleted } = props;
  const desktop = isDesktopShell();
  const { record, error: pollError, retry } = useScanStatusPolling(scanId);
  const [elapsed, setElapsed] = useState(0);
  const [cancelError, setCancelError] = useState<string | null>(null);
  const [files, setFiles] = useState(0);
  const handedOff = useRef(false);
  const completedOnce = useRef(false);
  const terminal = isTerminal(record?.status);
  const running = desktop && !!scanId && !terminal;

  useEffect(() => {
    if (!scanId || terminal) return;
    const timer = setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [scanId, terminal]);

  useEffect(() => {
    if (record) setFiles((previous) => nextFiles(previous, record));
  }, [record]);

  useEffect(() => {
    if (record?.status !== "completed" || !record.artifacts || handedOff.current) return;
    handedOff.current = true;
    const artifacts = record.artifacts;
    const timer = setTimeout(() => complete(artifacts), HAND_OFF_MS);
    return () => clearTimeout(timer);
  }, [record]);


  // Findings opens once, whether the timer or the button comes first.
  function complete(artifacts: ScanArtifacts) {
    if (completedOnce.current) return;
    completedOnce.current = true;
    onCompleted(artifacts);
  }

  const seeFindings = () => {
    if (!record?.artifacts) return;
    handedOff.current = true;
    complete(record.artifacts);
  };

  const cancel = async () => {
    if (!scanId || terminal || record?.status === "cancel_requested") return;
    setCancelError(null);
    try {
      await cancelScan(scanId);
    } catch (failure) {
      setCancelError(describeError(failure));
    }
  };

  const home = (
    <button type="button" className="button-surface" onClick={props.onGoHome}>
      Back to Home
    </button>
  );

  if (!desktop || !scanId) {
    return (
      <EmptyState eyebrow="No scan" title="Start a scan first." detail="Pick a folder on Home, then start the scan." action={home} />
    );
  }

  const progress = record?.progress ?? null;
  const result = record?.result ?? null;
  return (
    <div className="screen-stack">
      <StatusLine record={record} elapsed={elapsed} targetRoot={props.targetRoot} />
      {pollError && (
        <>
          <StatusBanner tone="warning" title="Could not check scan status" detail={pollError} trailing="Retry" />
          <div className="button-row">
            <button type="button" className="button-surface" onClick={retry}>
              Retry status check
            </button>
            {home}
          </div>
        </>
      )}
      {cancelError && <StatusBanner tone="warning" title="Cancel failed" detail={cancelError} />}
      {record?.artifacts?.artifact_state === "partial" && (
        <StatusBanner tone="warning" title="Partial results" detail="This run stopped early. You can still go back and scan again." />
      )}
      {running && (
        <SectionCard
          title="Live findings"
          description="Inventory only — nothing is moved yet. Counters fill in as we walk the folder."
          tone="primary"
        >
          <div className="tiles" role="group" aria-label="Live scan findings">
            <Tile label="Files scanned" value={thousands(files)} detail="So far" />
            <Tile label="Duplicate groups" value="—" detail="Counted when the scan ends" />
            <Tile label="Recoverable" value="—" detail="Counted when the scan ends" />
          </div>
          <ProgressMeter
            current={files}
            total={progress?.total_files ?? 0}
            label={countingFiles(progress) ? progress?.message || "Scanning…" : FILES_DONE}
            tone={countingFiles(progress) ? "primary" : "success"}
          />
          {progress && <StepMeter progress={progress} elapsed={elapsed} />}
          <div className="button-row">
            <span className="muted">{formatBytes(progress?.logical_bytes ?? 0)} scanned</span>
            <button
              type="button"
              className="button-surface"
              disabled={record?.status === "cancel_requested"}
              onClick={cancel}
            >
              {record?.status === "cancel_requested" ? "Cancelling…" : "Cancel"}
            </button>
          </div>
        </SectionCard>
      )}
      {(record?.status === "failed" || record?.status === "cancelled") && (
        <SectionCard
          title={record.status === "failed" ? "Scan failed" : "Scan cancelled"}
          description="Nothing was moved. Start again from Home when ready."
          tone="warning"
          aside={home}
        >
          <p>
            {record.status === "failed"
              ? record.error || "Unknown error during scan."
              : "Cancelled before results were ready."}
          </p>
        </SectionCard>
      )}
      {record?.status === "completed" && (
        <SectionCard
          title="Ready"
          description="Scan finished. Continue to see what we found."
          tone="success"
          aside={
            <button type="button" className="button-primary" onClick={seeFindings}>
              See findings →
            </button>
          }
        >
          {result ? (
            <div className="tiles">
              <Tile label="Files" value={thousands(result.file_count)} />
              <Tile label="On disk" value={formatBytes(result.total_allocated_bytes)} />
              <Tile label="Duplicates" value={String(result.exact_duplicate_groups)} />
              <Tile label="Time" value={`${(result.elapsed_ms / 1000).toFixed(1)}s`} />
            </div>
          ) : (
            <p className="muted">Summary metrics unavailable — you can still continue.</p>
          )}
        </SectionCard>
      )}
    </div>
  );
}

