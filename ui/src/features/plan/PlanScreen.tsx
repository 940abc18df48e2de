// Plan: the exact list a run would carry out, built from the recorded decisions
// (quarantine under <scan root>/.quillmoor-quarantine, the root as the scan
// walked it, so a folder chosen through a link quarantines like any other)
// unless an earlier screen already built it. Files that earlier runs already
// moved are not planned again: with nothing left to do the plan has no actions. "Run plan" names the plan's first free journal in the
// journals folder, which it creates; when that fails nothing runs.
import { useEffect, useRef, useState } from "react";
import { EmptyState, MetricCard, SectionCard } from "../../components/Cards";
import { StatusBanner } from "../../components/StatusBanner";
import { MiddlePath } from "../../components/MiddlePath";
import { PlanActionList } from "../../components/PlanActionList";
import { actionCount } from "../../components/usePlanRows";
import { ToneBadge } from "../../components/ToneBadge";
import { appDataDir, isDesktopShell, joinPath } from "../../lib/bridge";
import { createKeptPlan, type ActionPlan, type KeptPlanResponse, type PlannedAction } from "../../lib/commands";
import { describeError, formatBytes } from "../../lib/format";
import { freeJournalPath } from "../../lib/journal";

const NEXT = "Review or re-run plan.";

/** The plan of a `create_kept_plan` answer, its actions read a page at a time. */
function keptPlanOf(answer: KeptPlanResponse): ActionPlan {
  return {
    ...answer.plan,
    actions: [],
    kept: { total: answer.total_actions, folders: answer.folders, other_folders: answer.other_folders, first: answer.actions },
  };
}

export function PlanScreen(props: {
  dbPath?: string;
  /** The folder the scan walked, links resolved (never the path as typed). */
  scanRoot?: string;
  prebuiltPlan?: ActionPlan;
  prebuiltJournalPath?: string;
  onExecute?: (plan: ActionPlan, journalPath: string) => void;
}) {
  const { dbPath, scanRoot, prebuiltPlan } = props;
  const [plan, setPlan] = useState<ActionPlan | null>(prebuiltPlan ?? null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setError(null);
    setLoading(false);
    if (prebuiltPlan) {
      setPlan(prebuiltPlan);
      return;
    }
    setPlan(null);
    if (!dbPath || !scanRoot || !isDesktopShell()) return;
    let live = true;
    setLoading(true);
    // Joined as text, the root as the scan record gives it. The command layer
    // keeps the plan: a plan of 100,000 moves is too large to carry whole.
    createKeptPlan({ db_path: dbPath, quarantine_root: `${scanRoot}/.quillmoor-quarantine` }).then(
      (answer) => live && setPlan(keptPlanOf(answer)),
      (failure) => live && setError(describeError(failure)),
    ).finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [dbPath, scanRoot, prebuiltPlan]);

  // Leaving the screen abandons a hand-over still finding its journal.
  const shown = useRef(true);
  useEffect(
    () => () => {
      shown.current = false;
    },
    [],
  );

  const run = async () => {
    if (!plan || !props.onExecute) return;
    if (props.prebuiltJournalPath) {
      props.onExecute(plan, props.prebuiltJournalPath);
      return;
    }
    let folder: string;
    try {
      folder = joinPath(await appDataDir(), "journals");
    } catch (failure) {
      setError(`Journal path unavailable (no /tmp fallback): ${describeError(failure)}`);
      return;
    }
    try {
      const fs = await import("../../services/fs");
      await fs.mkdir(folder);
    } catch (failure) {
      setError(`Could not create journal folder: ${describeError(failure)}`);
      return;
    }
    let journal: string;
    try {
      journal = await freeJournalPath(folder, plan.plan_id);
    } catch (failure) {
      setError(`Journal path unavailable (no /tmp fallback): ${describeError(failure)}`);
      return;
    }
    if (shown.current) props.onExecute(plan, journal);
  };

  const count = plan ? actionCount(plan) : 0;
  return (
    <div className="screen-stack">
      {error && <StatusBanner tone="warning" title="Plan generation failed" detail={error} next={NEXT} />}
      {loading && <StatusBanner tone="info" title="Generating plan..." detail={dbPath ?? ""} next={NEXT} />}
      {plan && (
        <div className="metric-grid">
          <MetricCard label="Planned actions" value={String(count)} detail="Moves staged for this run." tone="primary" />
          <MetricCard
            label="Bytes affected"
            value={formatBytes(plan.summary.total_space_recoverable)}
            detail="Space the plan would touch."
            tone="info"
          />
          <MetricCard
            label="Risk level"
            value={plan.risk_level}
            detail={`Checksum: ${plan.checksum.slice(0, 12)}...`}
            tone="success"
          />
          <MetricCard
            label="Approval"
            value={plan.requires_human_approval ? "Required" : "Auto"}
            detail={`Plan ${plan.plan_id.slice(0, 8)}`}
            tone="warning"
          />
        </div>
      )}
      <div className="card-pair wide-first">
        {plan ? (
          <SectionCard
            title={`${count} exact moves`}
            eyebrow="Live plan"
            description="Each action runs if you proceed. All moves are reversible from Undo."
            tone="primary"
            aside={
              props.onExecute && (
                <button type="button" className="button-primary" disabled={count === 0} onClick={run}>
                  Run plan
                </button>
              )
            }
          >
            {count === 0 ? (
              <p className="muted">No executable actions for this review state.</p>
            ) : (
              <PlanActionList
                plan={plan}
                label="Planned moves"
                rowHeight={104}
                height={560}
                renderAction={(a) => <ActionRow action={a} />}
              />
            )}
          </SectionCard>
        ) : (
          <SectionCard
            title="No plan yet"
            eyebrow="Waiting for review"
            description="Review findings first. No placeholder actions before a real plan."
            tone="primary"
          >
            <EmptyState
              eyebrow="Empty"
              title="Generate a plan from real review decisions."
              detail="Plan rows appear only after the engine builds an action plan. Next: Review or re-run plan."
              tone="info"
            />
          </SectionCard>
        )}
        <SectionCard
          title="Plan receipt"
          eyebrow="Before run"
          description="Nothing runs until this plan is approved on the next screen."
          tone="success"
        >
          {plan ? (
            <>
              <p>
                Plan ID: <span className="mono">{plan.plan_id}</span>
              </p>
              <p className="muted">Protected paths stay blocked even when similar paths are approved.</p>
              <p className="muted">The plan is the contract between review and run — not raw UI state.</p>
            </>
          ) : (
            <EmptyState title="No plan artifact yet." detail="Plan ID and checksum appear after generation succeeds." tone="info" />
          )}
        </SectionCard>
      </div>
    </div>
  );
}

// One action: its kind, risk and confidence, its source and target, and why.
function ActionRow({ action: a }: { action: PlannedAction }) {
  return (
    <div className="action-row-item">
      <div className="badge-row">
        <h3>{a.action_type}</h3>
        <ToneBadge text={a.risk_level} tone={a.risk_level === "Low" ? "success" : "warning"} />
        <ToneBadge text={`${Math.round(a.confidence * 100)}%`} tone="info" />
      </div>
      <p className="mono">
        Source <MiddlePath path={a.source_path} />
      </p>
      {a.target_path && (
        <p className="mono">
          Target <MiddlePath path={a.target_path} />
        </p>
      )}
      <p className="muted line-cut" title={a.rationale}>
        {a.rationale}
      </p>
    </div>
  );
}
