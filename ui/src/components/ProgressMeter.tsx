import type { Tone } from "./tone";

// `working`: the work of the current count goes on, shown as a sheen moving over the fill.
export function ProgressMeter(props: {
  current: number;
  total: number;
  label: string;
  tone?: Tone;
  caption?: string;
  working?: boolean;
}) {
  const known = props.total > 0;
  const ratio = known ? Math.min(1, Math.max(0, props.current / props.total)) : 0;
  const percent = Math.round((Number.isNaN(ratio) ? 0 : ratio) * 100);
  return (
    <div className={`progress-meter tone-${props.tone ?? "primary"}`}>
      <div className="progress-meter-header">
        <span>{props.label}</span>
        <span>{known ? `${props.current}/${props.total} (${percent}%)` : props.current}</span>
      </div>
      <div
        className="progress-meter-track"
        role="progressbar"
        aria-label={props.label}
        aria-valuemin={0}
        aria-valuemax={known ? props.total : undefined}
        aria-valuenow={known ? props.current : undefined}
        aria-valuetext={known ? `${percent}%` : "In progress"}
      >
        <div
          className={`progress-meter-fill${known ? "" : " indeterminate"}${props.working ? " working" : ""}`}
          style={known ? { width: `${percent}%` } : undefined}
        />
      </div>
      {props.caption && <p className="muted">{props.caption}</p>}
    </div>
  );
}
