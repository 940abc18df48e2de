// Findings: the scan's summary, its metrics, a preview of the review queue and the way on.
// The findings and the report load side by side; the findings come a page at a time
// (findingPages.ts), with the totals of all of them. The folder-plan controls come in
// through the renderPlanning slot, so this screen imports no other feature.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { EmptyState, MetricCard, SectionCard, Tile } from "../../components/Cards";
import { MiddlePath } from "../../components/MiddlePath";
import { PathText } from "../../components/PathText";
import { VirtualList } from "../../components/VirtualList";
import { StatusBanner, WhatHappenedBanner } from "../../components/StatusBanner";
import { ToneBadge } from "../../components/ToneBadge";
import { isDesktopShell } from "../../lib/bridge";
import { readZorvinReport, type FindingsPageResponse, type ReviewFinding } from "../../lib/commands";
import { describeError, formatBytes } from "../../lib/format";
import { FINDING_KINDS, MEDIA_FILTERS, findingStats, kindCount, type FindingStats, type MediaFilter } from "./findingFilters";
import { useFindingPages, type FindingRows } from "./findingPages";

const PREVIEW_LIMIT = 6;
const thousands = (n: number) => n.toLocaleString("en-US");
const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);

interface ReportScan {
  file_count?: number;
  dir_count?: number;
  total_allocated_bytes?: number;
  total_size_bytes?: number;
  sparse_bytes?: number;
  sparse_file_count?: number;
  is_partial?: boolean;
  dirs_not_entered?: number;
}

interface ReportView {
  scan?: ReportScan;
  sacred_summary?: { total?: number };
}

/** Loads one thing for the screen; late answers of an abandoned load are dropped. */
function useLoad<T>(path: string | null | undefined, load: (path: string) => Promise<T>, reload = 0) {
  const [value, setValue] = useState<T | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setValue(null);
    setError(null);
    setLoading(false);
    if (!path || !isDesktopShell()) return;
    let live = true;
    setLoading(true);
    load(path).then(
      (answer) => live && setValue(answer),
      (failure) => live && setError(describeError(failure)),
    ).finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [path, load, reload]);
  return { value, loading, error };
}

export function FindingsScreen(props: {
  dbPath?: string;
  reportJsonPath?: string | null;
  onGoHome: () => void;
  onStartReview?: () => void;
  /** The folder-plan controls and what sits beside them; without it only review is offered. */
  renderPlanning?: (context: { findingsLoaded: boolean; onStartReview?: () => void }) => ReactNode;
}) {
  const [reloads, setReloads] = useState(0);
  const [filter, setFilter] = useState<MediaFilter>("all");
  const findings = useFindingPages(props.dbPath, filter, reloads);
  const report = useLoad<ReportView>(props.reportJsonPath, readZorvinReport as (p: string) => Promise<ReportView>);
  const queue = findings.summary;
  const stats = useMemo(() => (queue ? findingStats(queue) : null), [queue]);
  const canReview = !!queue && !!props.onStartReview;

  return (
    <div className="screen-stack">
      {findings.error && (
        <>
          <WhatHappenedBanner
            title="Failed to load results"
            pair={{ happened: findings.error, next: "Retry loading findings, or go back to Home and scan again." }}
          />
          <div className="button-row">
            <button type="button" className="button-surface" onClick={() => setReloads((n) => n + 1)}>
              Retry
            </button>
          </div>
        </>
      )}
      {findings.loading && <StatusBanner tone="info" title="Loading results..." detail={props.dbPath ?? ""} />}
      {report.error && <StatusBanner tone="warning" title="Failed to load scan summary" detail={report.error} />}
      {report.loading && <StatusBanner tone="info" title="Loading scan summary..." detail={props.reportJsonPath ?? ""} />}
      {props.renderPlanning
        ? props.renderPlanning({ findingsLoaded: !!queue, onStartReview: props.onStartReview })
        : canReview && (
            <div className="button-row action-row">
              <button type="button" className="button-primary" onClick={props.onStartReview}>
                Review duplicates
              </button>
            </div>
          )}
      {(report.value?.scan || stats) && <ScanMetricsPanel report={report.value} stats={stats} />}
      <FindingsPreview
        queue={queue}
        list={findings.list}
        showRows={findings.showRows}
        filter={filter}
        onFilter={setFilter}
        onGoHome={props.onGoHome}
      />
    </div>
  );
}

function ScanMetricsPanel({ report, stats }: { report: ReportView | null; stats: FindingStats | null }) {
  const scan = report?.scan;
  const sacredTotal = report?.sacred_summary?.total;
  const parts: string[] = [];
  if (finite(scan?.total_allocated_bytes)) parts.push(`${formatBytes(scan.total_allocated_bytes)} on disk`);
  if (stats) {
    parts.push(`${formatBytes(stats.recoverable)} recoverable`);
    parts.push(`${stats.count} ${stats.count === 1 ? "finding" : "findings"}`);
  }
  return (
    <details className="metrics-panel">
      <summary>
        Scan metrics · {parts.join(" · ")} {scan?.is_partial && <ToneBadge text="Partial" tone="warning" />}
      </summary>
      {(scan?.dirs_not_entered ?? 0) > 0 && (
        <StatusBanner
          tone="warning"
          title={`Coverage is partial — ${thousands(scan!.dirs_not_entered!)} directories were not entered`}
          detail="This quick scan stopped at a depth limit, so those subtrees were never looked at. Re-scan in Metadata or Full mode to see the complete tree before you trust the findings."
        />
      )}
      <div className="metric-grid">
        {scan && (
          <MetricCard
            label="Files"
            value={thousands(scan.file_count ?? 0)}
            detail={`${thousands(scan.dir_count ?? 0)} directories`}
            tone="info"
          />
        )}
        {scan && finite(scan.total_allocated_bytes) && (
          <MetricCard
            label="Allocated on disk"
            value={formatBytes(scan.total_allocated_bytes)}
            detail={finite(scan.total_size_bytes) ? `Logical size ${formatBytes(scan.total_size_bytes)}` : "Real blocks used on volume"}
            tone="success"
          />
        )}
        {scan && finite(scan.total_size_bytes) && (
          <MetricCard
            label="Logical size"
            value={formatBytes(scan.total_size_bytes)}
            detail={
              finite(scan.total_allocated_bytes)
                ? `Allocated on disk ${formatBytes(scan.total_allocated_bytes)}`
                : "Sum of file metadata lengths"
            }
            tone="primary"
          />
        )}
        {scan && finite(scan.sparse_bytes) && (
          <MetricCard
            label="Sparse delta"
            value={formatBytes(scan.sparse_bytes)}
            detail={`${thousands(scan.sparse_file_count ?? 0)} sparse files`}
            tone={(scan.sparse_file_count ?? 0) > 0 ? "warning" : "info"}
          />
        )}
        {finite(sacredTotal) && (
          <MetricCard label="Sacred" value={thousands(sacredTotal)} detail="Protected from action" tone="warning" />
        )}
        {stats && (
          <>
            <MetricCard
              label="Findings"
              value={String(stats.count)}
              detail="Open review items"
              trend={`${stats.clusters} clusters`}
              tone="primary"
            />
            <MetricCard
              label="Recoverable"
              value={formatBytes(stats.recoverable)}
              detail="From open findings"
              trend={`${stats.count} findings`}
              tone="success"
            />
            {stats.sacred > 0 || finite(sacredTotal) ? (
              <MetricCard
                label="Sacred warnings"
                value={String(stats.sacred)}
                detail={finite(sacredTotal) ? `${thousands(sacredTotal)} protected in scan` : "Findings that touch protected paths"}
                tone="warning"
              />
            ) : (
              <MetricCard label="Sacred warnings" value="0" detail="No protected paths in open findings" tone="info" />
            )}
            <MetricCard
              label="Decisions"
              value={String(stats.decisions)}
              detail="Recorded human calls"
              trend={`${stats.count} still open`}
              tone="success"
            />
          </>
        )}
      </div>
    </details>
  );
}

function FindingsPreview(props: {
  queue: FindingsPageResponse | null;
  list: FindingRows | null;
  showRows: (first: number, last: number) => void;
  filter: MediaFilter;
  onFilter: (f: MediaFilter) => void;
  onGoHome: () => void;
}) {
  const { queue, list, filter } = props;
  if (!queue) {
    return (
      <SectionCard
        title="No results yet"
        eyebrow="Waiting for scan"
        description="Run a scan first. Nothing appears until real evidence exists."
        tone="info"
      >
        <EmptyState
          eyebrow="Empty"
          title="No scan results loaded."
          detail="Choose a folder, run a scan, and results will fill in from that store."
          action={
            <button type="button" className="button-surface" onClick={props.onGoHome}>
              Back to Home
            </button>
          }
        />
      </SectionCard>
    );
  }
  const filterLabel = MEDIA_FILTERS.find((m) => m.id === filter)!.label;
  // Until the first page of a newly chosen filter lands, the last list stays.
  const passing = list?.total ?? 0;
  const preview = (list?.rows.slice(0, PREVIEW_LIMIT) ?? []).filter((f): f is ReviewFinding => !!f);
  return (
    <SectionCard
      title="Duplicates & review items"
      eyebrow="Secondary"
      description="Duplicates and artifacts. Open Review to decide each one."
      tone="info"
    >
      <div className="tiles">
        {FINDING_KINDS.map(({ kind, label, tone }) => {
          const n = kindCount(queue, kind);
          return (
            <Tile
              key={kind}
              label={<ToneBadge text={label} tone={tone} />}
              value={String(n)}
              detail={n === 1 ? "finding in queue" : "findings in queue"}
            />
          );
        })}
      </div>
      <div className="chip-group" role="group" aria-label="Media filter">
        {MEDIA_FILTERS.map((m) => (
          <button key={m.id} type="button" className="chip" aria-pressed={filter === m.id} onClick={() => props.onFilter(m.id)}>
            {m.label}
          </button>
        ))}
      </div>
      {passing > PREVIEW_LIMIT && (
        <StatusBanner
          tone="info"
          title={`Showing ${PREVIEW_LIMIT} of ${passing} findings`}
          detail={
            filter === "all"
              ? "Open Review for the full queue."
              : `Filtered to ${filterLabel}. Open Review for the full queue.`
          }
        />
      )}
      {queue.remaining_findings === 0 && <p className="muted">No findings from this scan.</p>}
      {queue.remaining_findings > 0 && passing === 0 && <p className="muted">No findings match this media filter.</p>}
      <ul className="finding-list">
        {preview.map((f) => (
          <li key={f.item.id} className="finding-row">
            <h3>{f.kind}</h3>
            <div className="badge-row">
              {f.contains_sacred ? <ToneBadge text="Sacred" tone="warning" /> : <ToneBadge text="Actionable" tone="primary" />}
              <ToneBadge text={f.item.risk_band} tone="info" />
              <ToneBadge text={`${formatBytes(f.recoverable_bytes)} recoverable`} tone="info" />
            </div>
            <p>{f.item.recommended_human_question}</p>
            {f.canonical_path && (
              <p className="mono">
                Canonical <PathText path={f.canonical_path} />
              </p>
            )}
            <p className="muted">
              {f.member_paths.length} members, {f.actionable_paths.length} actionable
            </p>
          </li>
        ))}
      </ul>
      {list && passing > PREVIEW_LIMIT && (
        <VirtualList
          items={list.rows}
          rowHeight={FINDING_ROW_HEIGHT}
          height={420}
          label="Every finding in the queue"
          itemKey={(f, i) => f?.item.id ?? `row-${i}`}
          renderRow={(f) => (f ? <FindingLine finding={f} /> : <span className="muted">Loading…</span>)}
          onRange={props.showRows}
        />
      )}
    </SectionCard>
  );
}

const FINDING_ROW_HEIGHT = 56;
const KIND_LABELS = new Map(FINDING_KINDS.map((k) => [k.kind, k]));

// One finding in two lines: its kind, what quarantining would free and its
// size, then the path it is about on a line of its own, cut in the middle
// when long so that its file name shows.
function FindingLine({ finding: f }: { finding: ReviewFinding }) {
  const kind = KIND_LABELS.get(f.kind);
  const path = f.canonical_path ?? f.member_paths[0] ?? f.actionable_paths[0] ?? f.item.id;
  return (
    <>
      <span className="finding-line">
        <ToneBadge text={kind?.label ?? f.kind} tone={kind?.tone ?? "info"} />
        <span>{formatBytes(f.recoverable_bytes)} recoverable</span>
        <span className="muted">{f.member_paths.length} members</span>
      </span>
      <MiddlePath className="mono" path={path} max={56} />
    </>
  );
}
