// The four-step tour shown until it is dismissed (stored under the tour key).
// All steps' texts share one grid cell, the inactive ones hidden, so the
// buttons stay in place from step to step.
import { useState } from "react";
import { readTourDismissed, writeTourDismissed } from "../lib/preferences";

export const TOUR_STEPS = [
  {
    id: "propose",
    title: "Propose",
    body: "Zorvin scans, then proposes a plan. Nothing moves until you say so.",
    next: "Review the proposal. You are still in control.",
  },
  {
    id: "approve",
    title: "Approve",
    body: "You approve an exact plan on Plan, then Run. Decide only records Keep / Quarantine / Skip.",
    next: "Approve only what you are willing to quarantine.",
  },
  {
    id: "quarantine",
    title: "Quarantine",
    body: "Approved files move to quarantine. Nothing is deleted. Protected and sacred items stay put.",
    next: "After Execute, check the receipt, then History.",
  },
  {
    id: "rollback",
    title: "Rollback",
    body: "Every run writes a checksummed journal. History restores with byte-verified rollback.",
    next: "After Execute, your receipt stays on Run. History holds byte-verified rollback.",
  },
];

export function FirstRunTour() {
  const [dismissed, setDismissed] = useState(readTourDismissed);
  const [index, setIndex] = useState(0);
  if (dismissed) return null;
  const n = index + 1;
  const last = index === TOUR_STEPS.length - 1;
  const dismiss = () => {
    writeTourDismissed();
    setDismissed(true);
  };
  return (
    <section role="dialog" aria-modal="false" aria-label={`First-run tour, step ${n} of 4`} className="tour">
      <div className="tour-top">
        <span className="tour-count">30-second tour · {n} / 4</span>
        <button type="button" className="button-surface" onClick={dismiss}>
          Dismiss
        </button>
      </div>
      <div className="tour-text">
        {TOUR_STEPS.map((s, i) => (
          <div key={s.id} className={i === index ? "tour-step" : "tour-step inactive"} aria-hidden={i !== index}>
            <h2>{s.title}</h2>
            <p>{s.body}</p>
            <p className="muted">Next: {s.next}</p>
          </div>
        ))}
      </div>
      <div className="tour-bottom">
        <div className="tour-bars" aria-hidden="true">
          {TOUR_STEPS.map((s, i) => (
            <span key={s.id} className={i <= index ? "bar filled" : "bar"} />
          ))}
        </div>
        <button type="button" className="button-surface" disabled={index === 0} onClick={() => setIndex(index - 1)}>
          Back
        </button>
        <button type="button" className="button-primary tour-forward" onClick={last ? dismiss : () => setIndex(index + 1)}>
          {last ? "Done" : "Next"}
        </button>
      </div>
    </section>
  );
}
