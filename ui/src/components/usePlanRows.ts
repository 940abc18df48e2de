// The actions of a plan as a long list shows them, by position: a held plan's
// as they are; a kept plan's (create_kept_plan) read a page at a time, the
// first with the plan, the others once their rows stay drawn for a moment, so
// a plan of 100,000 moves opens as fast as one of 100.
import { useCallback, useEffect, useRef, useState } from "react";
import { getPlanActions, type ActionPlan, type PlannedAction } from "../lib/commands";
import { describeError } from "../lib/format";

export const PLAN_PAGE_SIZE = 50;
/** How long the rows drawn must stay put before their pages are read (a scroll to the end passes every row). */
export const PLAN_SETTLE_MS = 60;

/** The number of actions of `plan`, whether it holds them or the command layer keeps them. */
export function actionCount(plan: ActionPlan): number {
  return plan.kept ? plan.kept.total : plan.actions.length;
}

/** The action types of `plan`, one for each action it holds, or each type a kept plan counts. */
export function actionTypes(plan: ActionPlan): string[] {
  if (!plan.kept) return plan.actions.map((a) => a.action_type);
  const byType = (plan.summary.by_type ?? {}) as Record<string, number>;
  return Object.keys(byType).filter((t) => byType[t] > 0);
}

export function usePlanRows(plan: ActionPlan) {
  const [rows, setRows] = useState<readonly (PlannedAction | undefined)[]>(() => rowsOf(plan));
  // Grows whenever a page lands in `rows`, which is filled in place: one array for the plan's whole life.
  const [version, setVersion] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const asked = useRef(new Set<number>());
  const settling = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Bumped for every plan, so the pages of an earlier one are dropped.
  const generation = useRef(0);

  useEffect(() => {
    generation.current += 1;
    asked.current = new Set([0]);
    setRows(rowsOf(plan));
    setError(null);
    return () => clearTimeout(settling.current);
  }, [plan]);

  const readRows = useCallback(
    (first: number, last: number) => {
      if (!plan.kept) return;
      const mine = generation.current;
      const end = Math.min(last, plan.kept.total);
      for (let page = Math.floor(first / PLAN_PAGE_SIZE); page * PLAN_PAGE_SIZE < end; page++) {
        if (asked.current.has(page)) continue;
        asked.current.add(page);
        const offset = page * PLAN_PAGE_SIZE;
        getPlanActions({ plan_id: plan.plan_id, limit: PLAN_PAGE_SIZE, offset }).then(
          (answer) => {
            if (generation.current !== mine) return;
            const filled = rows as (PlannedAction | undefined)[];
            answer.actions.forEach((a, i) => {
              if (offset + i < filled.length) filled[offset + i] = a;
            });
            setVersion((v) => v + 1);
          },
          (failure) => {
            if (generation.current !== mine) return;
            asked.current.delete(page);
            setError(describeError(failure));
          },
        );
      }
    },
    [plan, rows],
  );

  /** The rows drawn are `first` to `last`: their pages are read once they stay drawn for PLAN_SETTLE_MS. */
  const showRows = useCallback(
    (first: number, last: number) => {
      clearTimeout(settling.current);
      settling.current = setTimeout(() => readRows(first, last), PLAN_SETTLE_MS);
    },
    [readRows],
  );

  return { rows, version, error, showRows: plan.kept ? showRows : undefined };
}

function rowsOf(plan: ActionPlan): readonly (PlannedAction | undefined)[] {
  if (!plan.kept) return plan.actions;
  const rows: (PlannedAction | undefined)[] = new Array(plan.kept.total);
  plan.kept.first.forEach((a, i) => (rows[i] = a));
  return rows;
}
