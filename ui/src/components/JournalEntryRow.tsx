import type { JournalEntry } from "../lib/commands";
import { MiddlePath } from "./MiddlePath";
import { PathText } from "./PathText";
import { ToneBadge } from "./ToneBadge";

function StatusBadge({ entry }: { entry: JournalEntry }) {
  return <ToneBadge text={entry.status} tone={entry.status.toLowerCase() === "complete" ? "success" : "warning"} />;
}

export function JournalEntryRow({ entry }: { entry: JournalEntry }) {
  return (
    <li className="journal-entry">
      <span className="mono">{entry.action}</span> <StatusBadge entry={entry} />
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

/** One entry as a row of a long list: on two lines, its paths cut in the middle. */
export function JournalEntryLine({ entry }: { entry: JournalEntry }) {
  return (
    <div className="journal-entry journal-entry-line">
      <span className="mono">{entry.action}</span> <StatusBadge entry={entry} />
      <p className="mono">
        <MiddlePath path={entry.source} max={48} />
        {entry.target && (
          <>
            {" -> "}
            <MiddlePath path={entry.target} max={48} />
          </>
        )}
      </p>
    </div>
  );
}
