// The step at hand among the scan's steps. Once every file has been looked at, saving them and
// the analyses still take a while on a large tree: this meter counts the steps done, names the
// step at hand and the seconds it has taken so far, so the screen never sits still while work
// goes on.
import { useRef } from "react";
import { ProgressMeter } from "../../components/ProgressMeter";
import type { ScanProgress } from "../../lib/commands";

export function StepMeter({ progress, elapsed }: { progress: ScanProgress; elapsed: number }) {
  // The elapsed second at which the current step was first seen.
  const since = useRef({ stage: progress.stage, at: elapsed });
  if (since.current.stage !== progress.stage) since.current = { stage: progress.stage, at: elapsed };
  const { step, steps } = progress;
  if (!step || !steps) return null;
  const seconds = Math.max(0, elapsed - since.current.at);
  // The bar counts the steps done, so it is full only once the last one ends.
  return (
    <ProgressMeter
      current={step - 1}
      total={steps}
      label="Scan steps"
      caption={`Step ${step} of ${steps}: ${progress.message || progress.stage} · ${seconds}s on this step`}
      working
    />
  );
}
