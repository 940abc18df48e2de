import type { JournalEntry } from "../lib/commands";
import { PathText } from "./PathText";
import { ToneBadge } from "./ToneBadge";

export function JournalEntryRow({ entry }: { entry: JournalEntry }) {
  return (
    <li className="journal-entry">
      <span className="mono">{entry.action}</span>{" "}
      <ToneBadge text={entry.status} tone={entry.status.toLowerCase() === "complete" ? "success" : "warning"} />
      <p className="mono">
        <PathText path={entry.source} />{" "}
        {entry.target && (
          <>
            {"-> "}
            <PathText path={entry.target} />
          </>
        )}
      </p>
    </li>
  );
}
