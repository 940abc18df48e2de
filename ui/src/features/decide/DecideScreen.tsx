// Decide: the open findings one at a time; each answer is stored at once, nothing moves.
// The queue is read again after every answer. "Build plan →" is offered once a decision
// exists or nothing is left open. Pictures come from the shell's thumbnail route.
import { useCallback, useEffect, useState } from "react";
import { EmptyState, MetricCard, SectionCard } from "../../components/Cards";
import { StatusBanner } from "../../components/StatusBanner";
import { PathText } from "../../components/PathText";
import { ToneBadge } from "../../components/ToneBadge";
import type { Tone } from "../../components/tone";
import { convertFileSrc, isDesktopShell } from "../../lib/bridge";
import { getFindings, recordDecision, type FindingsResponse, type ReviewFinding } from "../../lib/commands";
import { describeError, formatBytes } from "../../lib/format";
import { extensionOf, lastComponent, visibleControls } from "../../lib/paths";
import { useDecisionKeys, type DecisionValue } from "./decisionKeys";
import { afterSkip, currentFinding } from "./skipQueue";

const OPTIONS: { value: DecisionValue; label: string; title: string; detail: string; tone: Tone }[] = [
  { value: "Keep", label: "Keep", title: "Keep canonical", detail: "Protect the canonical path and resolve this item.", tone: "success" },
  {
    value: "Delete",
    label: "Quarantine",
    title: "Quarantine copies",
    detail: "Approve redundant copies for the plan (moves to quarantine, not trash).",
    tone: "warning",
  },
  { value: "Skip", label: "Skip", title: "Skip for later", detail: "Defer this item; it stays in the queue.", tone: "info" },
];

const THUMBNAIL_EXTENSIONS = new Set(["jpg", "jpeg", "png", "gif", "webp", "bmp", "tif", "tiff"]);

/** The image address of a path with a thumbnail extension; null where the card shows the placeholder. */
export function thumbnailSource(path: string): string | null {
  if (!THUMBNAIL_EXTENSIONS.has(extensionOf(path))) return null;
  return convertFileSrc(path) ?? `file://${path}`;
}

/** The shell's "{width}x{height}" as the card shows it. */
export function pixelSizeText(header: string | null): string | null {
  const match = /^(\d+)x(\d+)$/.exec(header ?? "");
  return match ? `${match[1]} × ${match[2]} px` : null;
}

export function findingPaths(f: ReviewFinding): string[] {
  const all = [f.canonical_path ?? "", ...f.member_paths, ...f.actionable_paths];
  return [...new Set(all.filter((p) => p !== ""))];
}

function displayName(f: ReviewFinding): string {
  return (
    (f.canonical_path && lastComponent(f.canonical_path)) ||
    (f.member_paths[0] !== undefined && lastComponent(f.member_paths[0])) ||
    f.item.id
  );
}

function keeperEvidence(f: ReviewFinding): string[] {
  const lines: string[] = [];
  if (f.kind === "ExactDuplicate") lines.push("exact hash match");
  if (Number.isFinite(f.recoverable_bytes) && f.recoverable_bytes > 0) lines.push(`size · ${formatBytes(f.recoverable_bytes)}`);
  if (f.canonical_path) lines.push(`path/sidecar intact · ${f.canonical_path}`);
  return lines;
}

type ThumbnailState = "waiting" | "shown" | "failed";

// One path of the finding: its thumbnail (an empty frame until the picture
// arrives), whether it is the keeper, and the full path.
function MemberCard(props: { path: string; keeper: boolean; showPixelSize: boolean }) {
  const source = thumbnailSource(props.path);
  const [state, setState] = useState<ThumbnailState>("waiting");
  const [pixelSize, setPixelSize] = useState<string | null>(null);
  useEffect(() => {
    setState("waiting");
    setPixelSize(null);
    if (!source || !props.showPixelSize) return;
    // The same cached decode as the picture, read for the size it reports.
    let live = true;
    fetch(source)
      .then((response) => (response.ok ? pixelSizeText(response.headers.get("X-Image-Size")) : null))
      .then((text) => {
        if (live) setPixelSize(text);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [source, props.showPixelSize]);
  return (
    <li className={props.keeper ? "member-card keeper" : "member-card"}>
      {source && state !== "failed" ? (
        <span className={state === "waiting" ? "thumbnail-frame waiting" : "thumbnail-frame"}>
          <img
            className="thumbnail"
            src={source}
            alt={visibleControls(lastComponent(props.path))}
            onLoad={() => setState("shown")}
            onError={() => setState("failed")}
          />
        </span>
      ) : (
        <span className="thumbnail-placeholder muted">Thumbnail unavailable for this format</span>
      )}
      {pixelSize && <span className="pixel-size muted">{pixelSize}</span>}
      <ToneBadge text={props.keeper ? "Keeper" : "Copy"} tone={props.keeper ? "success" : "info"} />
      <PathText className="mono" path={props.path} />
    </li>
  );
}

function useQueue(dbPath: string | undefined) {
  const [queue, setQueue] = useState<FindingsResponse | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    setQueue(null);
    setError(null);
    setNotice(null);
    setLoading(false);
    if (!dbPath || !isDesktopShell()) return;
    let live = true;
    setLoading(true);
    getFindings(dbPath).then(
      (answer) => live && setQueue(answer),
      (failure) => live && setError(describeError(failure)),
    ).finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [dbPath]);
  return { queue, setQueue, loading, error, setError, notice, setNotice };
}

export function DecideScreen({ dbPath, onContinueToPlan }: { dbPath?: string; onContinueToPlan?: () => void }) {
  const { queue, setQueue, loading, error, setError, notice, setNotice } = useQueue(dbPath);
  const [pending, setPending] = useState<DecisionValue | null>(null);
  const [skipped, setSkipped] = useState<string[]>([]);
  useEffect(() => setSkipped([]), [dbPath]);
  const current = queue ? currentFinding(queue.findings, skipped) : null;

  const answer = useCallback(
    async (value: DecisionValue) => {
      if (!dbPath || !current) return;
      const name = visibleControls(displayName(current));
      setPending(value);
      setError(null);
      setNotice(null);
      try {
        let recorded;
        try {
          recorded = await recordDecision({ db_path: dbPath, review_id: current.item.id, decision: value });
        } catch (failure) {
          setError(describeError(failure));
          return;
        }
        if (value === "Skip") setSkipped((order) => afterSkip(order, current.item.id));
        const word = recorded.decision.decision === "Delete" ? "Quarantine" : recorded.decision.decision;
        setNotice(`${word} recorded for ${name}. ${recorded.remaining_findings} findings remain.`);
        try {
          setQueue(await getFindings(dbPath));
        } catch (failure) {
          setError(`Decision recorded but queue refresh failed: ${describeError(failure)}`);
        }
      } finally {
        setPending(null);
      }
    },
    [dbPath, current, setError, setNotice, setQueue],
  );

  useDecisionKeys(!!dbPath && !!current && pending === null, answer);

  const planOffer = !!queue && !!onContinueToPlan && (queue.findings.length === 0 || queue.decisions.length > 0);
  const cardTone: Tone = !queue ? "info" : current?.contains_sacred ? "warning" : "primary";

  return (
    <div className="screen-stack">
      {notice && <StatusBanner tone="success" title="Decision recorded" detail={notice} />}
      {error && <StatusBanner tone="warning" title="Review failed" detail={error} />}
      {loading && <StatusBanner tone="info" title="Loading review queue..." detail={dbPath ?? ""} />}
      {queue && (
        <div className="metric-grid">
          <MetricCard label="Resolved" value={String(queue.decisions.length)} detail="Decisions already written." tone="success" />
          <MetricCard label="Remaining" value={String(queue.findings.length)} detail="Still in the queue." tone="info" />
          <MetricCard
            label="This item"
            value={formatBytes(current?.recoverable_bytes ?? 0)}
            detail="Recoverable if quarantined."
            tone={current?.contains_sacred ? "warning" : "primary"}
          />
        </div>
      )}
      {planOffer && (
        <div className="offer-bar">
          <span>Plan only includes Quarantine decisions you already recorded.</span>
          <button type="button" className="button-primary" onClick={onContinueToPlan}>
            Build plan →
          </button>
        </div>
      )}
      <SectionCard
        title="Decide"
        eyebrow={queue ? "This finding" : "Waiting"}
        description={
          queue
            ? "Keep, Quarantine, or Skip this item. Each choice is written, then the queue refreshes."
            : "Review opens after a scan produces findings."
        }
        tone={cardTone}
      >
        {current ? (
          <FindingCard finding={current} pending={pending} onAnswer={answer} />
        ) : queue ? (
          <StatusBanner tone="success" title="Review queue clear" detail="No unresolved findings remain for this scan." />
        ) : (
          <EmptyState
            eyebrow="Empty"
            title="No review queue is loaded."
            detail="Run a scan and open Results before making decisions."
            tone="info"
          />
        )}
      </SectionCard>
    </div>
  );
}

function FindingCard(props: { finding: ReviewFinding; pending: DecisionValue | null; onAnswer: (v: DecisionValue) => void }) {
  const f = props.finding;
  const evidence = keeperEvidence(f);
  return (
    <div className="finding-card">
      <h3>{f.kind}</h3>
      <div className="badge-row">
        {f.contains_sacred ? <ToneBadge text="Sacred present" tone="warning" /> : <ToneBadge text="Safe to decide" tone="primary" />}
        <ToneBadge text={f.item.risk_band} tone="info" />
        <ToneBadge text={`${formatBytes(f.recoverable_bytes)} recoverable`} tone="info" />
      </div>
      <div className="fact-box">
        <h4>Question</h4>
        <p>{f.item.recommended_human_question}</p>
      </div>
      <div className="fact-box">
        <h4>Reason</h4>
        <p>{f.item.reason}</p>
      </div>
      {evidence.length > 0 && (
        <div className="fact-box">
          <h4>Keeper WHY</h4>
          <ul>
            {evidence.map((line) => (
              <li key={line}>
                <PathText path={line} />
              </li>
            ))}
          </ul>
        </div>
      )}
      {f.canonical_path && (
        <div className="fact-box">
          <h4>Canonical path</h4>
          <p className="mono">
            <PathText path={f.canonical_path} />
          </p>
        </div>
      )}
      <ul className="member-grid">
        {findingPaths(f).map((path) => (
          <MemberCard
            key={path}
            path={path}
            keeper={path === f.canonical_path}
            showPixelSize={f.kind === "PerceptualDuplicate"}
          />
        ))}
      </ul>
      <p className="muted">Keyboard: K keep · S skip · Q quarantine</p>
      <div className="decision-options">
        {OPTIONS.map((o) => (
          <button
            key={o.value}
            type="button"
            className="decision-option"
            disabled={props.pending !== null}
            onClick={() => props.onAnswer(o.value)}
          >
            <ToneBadge text={o.label} tone={o.tone} />
            <strong>{o.title}</strong>
            <span className="muted">{o.detail}</span>
            {props.pending === o.value && <span>Saving</span>}
          </button>
        ))}
      </div>
    </div>
  );
}
