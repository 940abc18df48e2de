// Decide: the open findings one at a time; each answer is stored at once, nothing moves.
// Only the head of the queue is read; an answer's reply moves it on. Keys pressed while
// an answer is being saved wait their turn. B and A answer many at once after a preview;
// Ctrl+Z takes the last answer back. "Build plan →" is offered once a decision exists or
// nothing is left open. Pictures come from the shell's thumbnail route.
import { useCallback, useEffect, useRef, useState } from "react";
import { EmptyState, MetricCard, SectionCard } from "../../components/Cards";
import { StatusBanner } from "../../components/StatusBanner";
import { PathText } from "../../components/PathText";
import { ToneBadge } from "../../components/ToneBadge";
import type { Tone } from "../../components/tone";
import { convertFileSrc, isDesktopShell } from "../../lib/bridge";
import {
  getReviewQueue,
  recordDecision,
  undoDecision,
  type BulkDecisionResponse,
  type ReviewFinding,
} from "../../lib/commands";
import { counted, describeError, formatBytes } from "../../lib/format";
import { extensionOf, lastComponent, visibleControls } from "../../lib/paths";
import { BulkPanel, copyFolder, type BulkMode } from "./BulkPanel";
import { useDecisionKeys, type DecisionValue, type ReviewKey } from "./decisionKeys";
import { afterAnswer, emptyView, headLimit, needsMore, notice, shownFinding, withHead, type ReviewView } from "./reviewQueue";
import { afterSkip } from "./skipQueue";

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

type Task = () => Promise<void>;

// Runs the tasks one after another in the order they were given: every key
// pressed is answered, each against the queue the answers before it left.
function useSerialTasks() {
  const chain = useRef<Promise<void>>(Promise.resolve());
  return useCallback((task: Task) => {
    chain.current = chain.current.then(task, task);
  }, []);
}

export function DecideScreen({ dbPath, onContinueToPlan }: { dbPath?: string; onContinueToPlan?: () => void }) {
  const [view, setView] = useState<ReviewView | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [pending, setPending] = useState<DecisionValue | null>(null);
  const [bulk, setBulk] = useState<BulkMode | null>(null);
  // The view the next task starts from, ahead of React's rendering of it.
  const latest = useRef<ReviewView | null>(null);
  const visit = useRef(0);
  const enqueue = useSerialTasks();

  const show = useCallback((next: ReviewView | null) => {
    latest.current = next;
    setView(next);
  }, []);
  // A task's outcome is shown only on the visit that started it.
  const showFor = useCallback(
    (started: number, next: ReviewView) => {
      if (visit.current === started) show(next);
    },
    [show],
  );

  const readHead = useCallback(
    async (from: ReviewView): Promise<ReviewView> => {
      if (!dbPath) return from;
      return withHead(from, await getReviewQueue({ db_path: dbPath, limit: headLimit(from) }));
    },
    [dbPath],
  );

  useEffect(() => {
    const thisVisit = ++visit.current;
    show(null);
    setLoadError(null);
    setLoading(false);
    setBulk(null);
    if (!dbPath || !isDesktopShell()) return;
    setLoading(true);
    enqueue(async () => {
      try {
        const loaded = await readHead(emptyView);
        if (visit.current === thisVisit) show(loaded);
      } catch (failure) {
        if (visit.current === thisVisit) setLoadError(describeError(failure));
      } finally {
        if (visit.current === thisVisit) setLoading(false);
      }
    });
  }, [dbPath, enqueue, readHead, show]);

  // One answer to the finding shown when its turn comes.
  const answerTask = useCallback(
    (value: DecisionValue): Task =>
      async () => {
        const from = latest.current;
        const started = visit.current;
        const current = from ? shownFinding(from) : null;
        if (!dbPath || !from || !current) return;
        const name = visibleControls(displayName(current));
        setPending(value);
        try {
          let recorded;
          try {
            recorded = await recordDecision({ db_path: dbPath, review_id: current.item.id, decision: value });
          } catch (failure) {
            showFor(started, { ...from, notice: null, error: describeError(failure) });
            return;
          }
          const word = recorded.decision.decision === "Delete" ? "Quarantine" : recorded.decision.decision;
          const skipped = value === "Skip";
          let next = afterAnswer(from, current.item.id, !skipped, recorded);
          next = {
            ...next,
            skipped: skipped ? afterSkip(next.skipped, current.item.id) : next.skipped,
            undo: [...next.undo, { answerId: recorded.answer_id, skippedId: skipped ? current.item.id : null }],
            notice: notice("Decision recorded", `${word} recorded for ${name}. ${recorded.remaining_findings} findings remain.`),
            error: null,
          };
          if (needsMore(next)) {
            try {
              next = await readHead(next);
            } catch (failure) {
              next = { ...next, error: `Decision recorded but queue refresh failed: ${describeError(failure)}` };
            }
          }
          showFor(started, next);
        } finally {
          setPending(null);
        }
      },
    [dbPath, readHead, showFor],
  );

  const undoTask = useCallback(
    (): Task => async () => {
      const from = latest.current;
      const started = visit.current;
      const last = from?.undo[from.undo.length - 1];
      if (!dbPath || !from || !last) return;
      try {
        const undone = await undoDecision({ db_path: dbPath, answer_id: last.answerId });
        const rest: ReviewView = {
          ...from,
          undo: from.undo.slice(0, -1),
          skipped: from.skipped.filter((id) => id !== last.skippedId),
        };
        const next = await readHead(rest);
        showFor(started, {
          ...next,
          notice: notice("Answer taken back", `${counted(undone.findings, "finding")} back in the queue. ${undone.remaining_findings} findings remain.`),
          error: null,
        });
      } catch (failure) {
        showFor(started, { ...from, notice: null, error: describeError(failure) });
      }
    },
    [dbPath, readHead, showFor],
  );

  const onBulkRecorded = useCallback(
    (recorded: BulkDecisionResponse) =>
      enqueue(async () => {
        const from = latest.current;
        const started = visit.current;
        if (!from) return;
        let next: ReviewView = {
          ...from,
          undo: recorded.answer_id ? [...from.undo, { answerId: recorded.answer_id, skippedId: null }] : from.undo,
          notice: notice(
            "Decisions recorded",
            `Quarantine recorded for ${counted(recorded.findings, "finding")} (${counted(recorded.files, "file")}, ${formatBytes(recorded.bytes)}). ${recorded.remaining_findings} findings remain.`,
          ),
          error: null,
        };
        try {
          next = await readHead(next);
        } catch (failure) {
          next = { ...next, error: `Decision recorded but queue refresh failed: ${describeError(failure)}` };
        }
        setBulk(null);
        showFor(started, next);
      }),
    [enqueue, readHead, showFor],
  );

  const current = view ? shownFinding(view) : null;
  const onKey = useCallback(
    (key: ReviewKey) => {
      if (key === "Undo") enqueue(undoTask());
      else if (key === "ByFolder" || key === "ByKind") {
        const shown = latest.current ? shownFinding(latest.current) : null;
        if (shown) setBulk(key === "ByFolder" ? { by: "folder", folder: copyFolder(shown) } : { by: "kind", kind: shown.kind });
      } else if (latest.current && shownFinding(latest.current)) enqueue(answerTask(key));
    },
    [enqueue, undoTask, answerTask],
  );
  useDecisionKeys(!!dbPath && !!view && bulk === null, onKey);

  const planOffer = !!view && !!onContinueToPlan && (view.remaining === 0 || view.decisions > 0);
  const cardTone: Tone = !view ? "info" : current?.contains_sacred ? "warning" : "primary";
  const error = loadError ?? view?.error ?? null;

  return (
    <div className="screen-stack">
      {view?.notice && <StatusBanner key={view.notice.serial} tone="success" title={view.notice.title} detail={view.notice.detail} />}
      {error && <StatusBanner tone="warning" title="Review failed" detail={error} />}
      {loading && <StatusBanner tone="info" title="Loading review queue..." detail={dbPath ?? ""} />}
      {view && (
        <div className="metric-grid">
          <MetricCard label="Resolved" value={String(view.decisions)} detail="Decisions already written." tone="success" />
          <MetricCard label="Remaining" value={String(view.remaining)} detail="Still in the queue." tone="info" />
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
      {bulk && dbPath && (
        <BulkPanel dbPath={dbPath} mode={bulk} onCancel={() => setBulk(null)} onRecorded={onBulkRecorded} />
      )}
      <SectionCard
        title="Decide"
        eyebrow={view ? "This finding" : "Waiting"}
        description={
          view
            ? "Keep, Quarantine, or Skip this item. Each choice is written, then the queue refreshes."
            : "Review opens after a scan produces findings."
        }
        tone={cardTone}
      >
        {current ? (
          <FindingCard finding={current} pending={pending} onAnswer={(v) => enqueue(answerTask(v))} />
        ) : view ? (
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
      <p className="muted">Keyboard: K keep · S skip · Q quarantine · B by folder · A all of this kind · Ctrl+Z take back</p>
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
