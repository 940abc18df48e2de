// The five workflow steps with the current one marked; shown on a workflow
// screen once there is a scan.
import { SCREENS, WORKFLOW_STEPS, stepNumber } from "../lib/screens";
import { useNavigation } from "./navigation";

export function WorkflowRail() {
  const { screen, data } = useNavigation();
  const step = stepNumber(screen);
  if (step === 0 || !data.scanId) return null;
  return (
    <nav aria-label="Scan, Findings, Decide, Plan, Run" className="workflow-rail">
      <div className="workflow-rail-row">
        <ol>
          {WORKFLOW_STEPS.map((id) => (
            <li key={id} aria-current={id === screen ? "step" : undefined} className={id === screen ? "current" : ""}>
              {SCREENS[id].shortLabel}
            </li>
          ))}
        </ol>
        <span className="workflow-rail-count">{step} / 5</span>
      </div>
      <div className="workflow-rail-bars" aria-hidden="true">
        {WORKFLOW_STEPS.map((id, index) => (
          <span key={id} className={index < step ? "bar filled" : "bar"} />
        ))}
      </div>
    </nav>
  );
}
