// Run: approve one exact plan, run it with its journal, and undo the whole run.
// A run writes a journal no run wrote yet, and the approval is built afresh for
// every press. A run that failed after writing its journal is read back and
// offers the undo too. The undo takes the two-stage confirm; its button stays
// focusable (aria-disabled) until armed.
import { useEffect, useState } from "react";
import { EmptyState, MetricCard, SectionCard } from "../../components/Cards";
import { JournalEntryRow } from "../../components/JournalEntryRow";
import { StatusBanner, WhatHappenedBanner } from "../../components/StatusBanner";
import { useTwoStageConfirm } from "../../components/useTwoStageConfirm";
import { isDesktopShell } from "../../lib/bridge";
import { MiddlePath } from "../../components/MiddlePath";
import { PlanActionList } from "../../components/PlanActionList";
import { actionCount } from "../../components/usePlanRows";
import { PathText } from "../../components/PathText";
import { executeKeptPlan, executePlan, getJournal, rollbackJournal, type ActionPlan, type ExecutionResult, type RollbackResult } from "../../lib/commands";
import { describeError } from "../../lib/format";
import { journalForRun } from "../../lib/journal";
import { displayBaseName } from "../../lib/paths";
import { buildExecutionApproval, planAcknowledgement } from "./approval";
import { RunProgress } from "./RunProgress";

type Phase = "idle" | "executing" | "complete" | "failed" | "rolling-back" | "rolled-back";

const LISTED_ENTRIES = 20;

/**
 * What a run that stopped with failed items left behind: its journal read back,
 * counted as the executor counts. None when the run wrote no journal.
 */
async function partialRun(journal: string, planId: string): Promise<ExecutionResult | null> {
  const fs = await import("../../services/fs");
  if (!(await fs.exists(journal))) return null;
  const { entries } = await getJournal({ journal_path: journal });
  const count = (status: string) => entries.filter((e) => e.status === status).length;
  return { plan_id: planId, entries, succeeded: count("Complete"), failed: count("Failed"), failed_items: [] };
}

export function RunScreen(props: {
  plan?: ActionPlan;
  journalPath?: string;
  /** Called once a run has written its journal. */
  onRan?: () => void;
  onDone?: (journalPath: string) => void;
}) {
  const { plan, journalPath, onRan, onDone } = props;
  const [phase, setPhase] = useState<Phase>("idle");
  const [result, setResult] = useState<ExecutionResult | null>(null);
  const [rollback, setRollback] = useState<RollbackResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The journal of this screen's run: the chosen one, or the next free one when a run already wrote that.
  const [written, setWritten] = useState<string | null>(null);
  const journal = written ?? journalPath;

  const canExecute = !!plan && !!journalPath && isDesktopShell() && (phase === "idle" || (phase === "failed" && !result));
  const canUndo = !!result && (phase === "complete" || phase === "failed");

  const execute = async () => {
    if (!canExecute) return;
    setPhase("executing");
    setError(null);
    let target: string | null = null;
    try {
      target = await journalForRun(journalPath, plan.plan_id);
      setWritten(target);
      const approval = buildExecutionApproval(plan);
      const answer = plan.kept
        ? await executeKeptPlan({ plan_id: plan.plan_id, approval, journal_path: target })
        : await executePlan({ plan, approval, journal_path: target });
      setResult(answer);
      onRan?.();
      setPhase(answer.failed > 0 ? "failed" : "complete");
    } catch (failure) {
      setError(describeError(failure));
      // A run can fail after moving some files; its journal then tells what moved and can undo it.
      const partial = target === null ? null : await partialRun(target, plan.plan_id).catch(() => null);
      if (partial) {
        setResult(partial);
        onRan?.();
      }
      setPhase("failed");
    }
  };

  const undo = async () => {
    if (!journal || !result) return;
    setPhase("rolling-back");
    setError(null);
    try {
      setRollback(await rollbackJournal({ journal_path: journal }));
      setPhase("rolled-back");
    } catch (failure) {
      setError(describeError(failure));
      setPhase("failed");
    }
  };

  const confirm = useTwoStageConfirm<true>(() => void undo());
  const { reset } = confirm;
  useEffect(reset, [plan, journalPath, phase, reset]);
  const confirming = confirm.confirming !== null;

  const done = onDone && journal && (
    <button type="button" className="button-surface" onClick={() => onDone(journal)}>
      Done
    </button>
  );
  const movedSome = !!result && result.succeeded > 0;
  let aside = null;
  if (canUndo && journal) {
    aside = (
      <div className="undo-controls">
        <button
          type="button"
          className={confirming ? "button-warning" : "button-surface"}
          // Not disabled while unarmed: a disabled button drops the keyboard focus.
          aria-disabled={confirming && !confirm.armed}
          onClick={(e) => confirm.press(true, e)}
          onKeyDown={confirm.keyDown}
          onKeyUp={confirm.keyUp}
        >
          {confirming ? "Confirm undo" : "Undo Everything"}
        </button>
        {confirming && (
          <button type="button" className="button-surface" onClick={confirm.reset}>
            Cancel
          </button>
        )}
        {done}
        {confirming && (
          <p className="muted">
            Undo attempts to restore all {result!.entries.length} journaled operations recorded in {displayBaseName(journal)}.
            Rollback is byte-verified against the journal.
          </p>
        )}
      </div>
    );
  } else if (phase === "complete") {
    aside = done;
  }

  return (
    <div className="screen-stack">
      {error !== null && (
        <WhatHappenedBanner
          title="Execute did not finish"
          pair={{
            happened: error.trim() || "Execute did not finish.",
            next: !result
              ? "Files stay where they are. Retry Execute, or go back to Plan."
              : movedSome
                ? `Some files moved. Journal ${journal} lists each operation; Undo Everything puts them back.`
                : `No file moved. Journal ${journal} records each failed operation; go back to Plan.`,
          }}
        />
      )}
      {phase === "executing" && (
        <>
          <StatusBanner tone="info" title="Applying plan..." detail="Moving files as planned. This may take a moment." />
          {journal && <RunProgress journal={journal} label="Moving files" canStop />}
        </>
      )}
      {phase === "rolling-back" && (
        <>
          <StatusBanner tone="info" title="Rolling back..." detail="Restoring files from the journal with byte-verified rollback." />
          {journal && <RunProgress journal={journal} label="Restoring files" canStop />}
        </>
      )}
      {(phase === "complete" || phase === "failed") && result && (
        <>
          {phase === "complete" && (
            <div className="receipt-panel" data-focus-landing>
              <span className="eyebrow">Post-execute</span>
              <h2>here is your receipt</h2>
              <p>
                Journal <PathText path={journal ?? ""} />. Byte-verified rollback is available below and in History.
              </p>
            </div>
          )}
          <div className="metric-grid">
            <MetricCard label="Succeeded" value={String(result.succeeded)} detail="Operations completed" tone="success" />
            <MetricCard
              label="Failed"
              value={String(result.failed)}
              detail="Operations that failed"
              tone={result.failed > 0 ? "warning" : "success"}
            />
            <MetricCard label="Journal entries" value={String(result.entries.length)} detail="Recorded operations" tone="info" />
            <MetricCard label="Plan" value={result.plan_id.slice(0, 8)} detail="Executed plan ID" tone="primary" />
          </div>
        </>
      )}
      {phase === "rolled-back" && rollback && (
        <div className="metric-grid" role="group" aria-label="Rollback result" data-focus-landing>
          <MetricCard label="Rolled back" value={String(rollback.rolled_back)} detail="Files restored" tone="success" />
          <MetricCard label="Hash verified" value={String(rollback.hash_verified)} detail="Byte-verified rollback" tone="info" />
          <MetricCard label="Skipped" value={String(rollback.skipped)} detail="Already in original state" tone="warning" />
        </div>
      )}
      {plan ? (
        <SectionCard
          title="Applying plan"
          eyebrow={phase}
          description="Every operation is journaled. Undo is byte-verified rollback."
          tone="primary"
          aside={aside}
        >
          {result ? (
            result.entries.length === 0 ? (
              <p className="muted">Execution completed without journal entries.</p>
            ) : (
              <>
                <ul className="journal-list">
                  {result.entries.slice(0, LISTED_ENTRIES).map((entry) => (
                    <JournalEntryRow key={entry.op_id} entry={entry} />
                  ))}
                </ul>
                {result.entries.length > LISTED_ENTRIES && (
                  <p className="muted">...and {result.entries.length - LISTED_ENTRIES} more entries in journal</p>
                )}
              </>
            )
          ) : (
            <>
              <div className="acknowledgement">
                <h3>Acknowledgement</h3>
                <p>{planAcknowledgement(plan)}</p>
                {canExecute && (
                  <button type="button" className="button-primary" onClick={execute}>
                    Approve and Execute
                  </button>
                )}
              </div>
              {actionCount(plan) === 0 ? (
                <p className="muted">This plan has no actions yet.</p>
              ) : (
                <PlanActionList
                  plan={plan}
                  label="Moves of this run"
                  rowHeight={52}
                  height={480}
                  renderAction={(a) => (
                    // Source and target each on a line of their own, so neither is cut off.
                    <>
                      <p className="mono">
                        {a.action_type} <MiddlePath path={a.source_path} max={96} />
                      </p>
                      {a.target_path && (
                        <p className="mono">
                          {"→ "}
                          <MiddlePath path={a.target_path} max={96} />
                        </p>
                      )}
                    </>
                  )}
                />
              )}
            </>
          )}
        </SectionCard>
      ) : (
        <SectionCard
          title="No plan selected"
          eyebrow="Waiting for plan"
          description="Run starts only after a verified plan is passed here."
          tone="primary"
        >
          <EmptyState
            eyebrow="Empty"
            title="Approve a plan before execution."
            detail="Journaled operations appear here after the run. No sample sequence is shown."
            tone="info"
          />
        </SectionCard>
      )}
      <div className="card-pair">
        <SectionCard title="Journal" eyebrow="Receipt" description="Path written when the plan runs." tone="success">
          <p className="mono">{journal ? <PathText path={journal} /> : "No journal yet"}</p>
          <p className="muted">Undo is available after execution writes a journal.</p>
        </SectionCard>
        <SectionCard title="Undo later" eyebrow="Safe reverse" description="Reversal uses the journal, not operator memory." tone="info">
          <p className="muted">Same-volume renames keep moves fast and journals short.</p>
          <p className="muted">Byte-verified rollback is the product, not an optional check.</p>
        </SectionCard>
      </div>
    </div>
  );
}
