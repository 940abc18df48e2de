import type { JournalEntry } from "../lib/commands";
import { ToneBadge } from "./ToneBadge";

export function JournalEntryRow({ entry }: { entry: JournalEntry }) {
  return (
    <li className="journal-entry">
      <span className="mono">{entry.action}</span>{" "}
      <ToneBadge text={entry.status} tone={entry.status.toLowerCase() === "complete" ? "success" : "warning"} />
      <p className="mono">
        {entry.source} {entry.target ? `-> ${entry.target}` : ""}
      </p>
    </li>
  );
}
