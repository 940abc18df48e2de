// How far an execution or a rollback has come, read from the core every
// quarter second while it runs, and its Stop: the run ends after the file at
// hand.
import { useEffect, useState } from "react";
import { ProgressMeter } from "../../components/ProgressMeter";
import { getRunProgress, stopExecution, type RunStatus } from "../../lib/commands";
import { counted, describeError, formatBytes } from "../../lib/format";

const POLL_MS = 250;

export function RunProgress(props: { journal: string; label: string; canStop: boolean }) {
  const [status, setStatus] = useState<RunStatus | null>(null);
  const [stopError, setStopError] = useState<string | null>(null);
  const [stopping, setStopping] = useState(false);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const next = await getRunProgress({ journal_path: props.journal });
        if (live && next.running) setStatus(next);
      } catch {
        // A missed reading is followed by the next one.
      }
      if (live) timer = setTimeout(poll, POLL_MS);
    };
    void poll();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [props.journal]);

  const stop = async () => {
    setStopping(true);
    setStopError(null);
    try {
      await stopExecution({ journal_path: props.journal });
    } catch (failure) {
      setStopError(describeError(failure));
      setStopping(false);
    }
  };

  const done = status?.entries_done ?? 0;
  const total = status?.entries_total ?? 0;
  return (
    <div className="run-progress">
      <ProgressMeter
        current={done}
        total={total}
        label={props.label}
        caption={status ? `${done} of ${counted(total, "entry", "entries")} · ${formatBytes(status.bytes_done)} of ${formatBytes(status.bytes_total)}` : "Starting…"}
      />
      {props.canStop && (
        <button type="button" className="button-warning" disabled={stopping || status?.stop_requested} onClick={() => void stop()}>
          {stopping || status?.stop_requested ? "Stopping after the current file…" : "Stop"}
        </button>
      )}
      {stopError && <p className="muted">{stopError}</p>}
    </div>
  );
}
