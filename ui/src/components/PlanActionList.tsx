// A plan's moves by top folder, then every action of it in a long list, each
// drawn as it comes into view (a kept plan's read a page at a time).
import type { ReactNode } from "react";
import type { ActionPlan, PlannedAction } from "../lib/commands";
import { MoveSummary, planFolders } from "./MoveSummary";
import { StatusBanner } from "./StatusBanner";
import { usePlanRows } from "./usePlanRows";
import { VirtualList } from "./VirtualList";

export function PlanActionList(props: {
  plan: ActionPlan;
  label: string;
  rowHeight: number;
  height: number;
  renderAction: (action: PlannedAction) => ReactNode;
}) {
  const { rows, error, showRows } = usePlanRows(props.plan);
  return (
    <>
      {error && <StatusBanner tone="warning" title="Plan rows unavailable" detail={error} />}
      <MoveSummary summary={planFolders(props.plan)} />
      <VirtualList
        items={rows}
        rowHeight={props.rowHeight}
        height={props.height}
        label={props.label}
        itemKey={(a, i) => a?.action_id ?? `row-${i}`}
        onRange={showRows}
        renderRow={(a) => (a ? props.renderAction(a) : <span className="muted">Loading…</span>)}
      />
    </>
  );
}
