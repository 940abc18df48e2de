// Home's choice between the two modes, Cleanse and Structure; App stores the
// choice under the mode key.
import type { AppMode } from "../lib/preferences";

export const MODES: { key: AppMode; label: string; tagline: string; description: string }[] = [
  { key: "cleanse", label: "Cleanse", tagline: "Duplicates", description: "Find and quarantine duplicate copies." },
  { key: "structure", label: "Structure", tagline: "Organize", description: "Build a folder tree and move files into it." },
];

export function ModePicker({ mode, onPick }: { mode: AppMode; onPick: (mode: AppMode) => void }) {
  return (
    <div role="group" aria-label="Zorvin mode" className="mode-picker">
      {MODES.map((m) => (
        <button
          key={m.key}
          id={`mode-${m.key}`}
          type="button"
          className={`mode-card${m.key === mode ? " active" : ""}`}
          aria-pressed={m.key === mode}
          onClick={() => onPick(m.key)}
        >
          <strong>{m.label}</strong>
          <span className="mode-tagline">{m.tagline}</span>
          <span className="muted">{m.description}</span>
        </button>
      ))}
    </div>
  );
}
