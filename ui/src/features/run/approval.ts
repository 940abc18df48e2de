// The approval that lets exactly one plan run: built afresh for every run, never stored.
import type { ActionPlan, ExecutionApproval } from "../../lib/commands";
import { randomId } from "../../lib/paths";
import { actionTypes } from "../../components/usePlanRows";

export function planAcknowledgement(plan: ActionPlan): string {
  const types = actionTypes(plan).map((t) => t.toLowerCase());
  const all = (t: string) => types.length > 0 && types.every((x) => x === t);
  const phrase = all("move")
    ? "I understand this applies a structure plan by moving files"
    : all("hardlink")
      ? "I understand this replaces duplicate files with hardlinks to the canonical copy"
      : "I understand this moves files to quarantine";
  return `${phrase} [plan:${plan.checksum.slice(0, 16)}]`;
}

export function buildExecutionApproval(plan: ActionPlan): ExecutionApproval {
  return {
    schema_version: "1.0.0",
    approval_id: randomId(() => `approval-${Date.now()}`),
    approved_by: "local-operator",
    approved_at: new Date().toISOString(),
    plan_id: plan.plan_id,
    plan_checksum: plan.checksum,
    // A kept plan's are filled in by the command layer, which holds its actions.
    approved_action_ids: plan.actions.filter((a) => a.requires_approval).map((a) => a.action_id),
    acknowledgement: planAcknowledgement(plan),
    signature: null,
  };
}
