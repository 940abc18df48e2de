// Follows one scan job: the command layer never pushes, so the page asks once a second,
// with one call in flight at a time, until the job ends. Failed polls stay silent until
// the fifth in a row, which stops polling and shows the error.
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "../../lib/bridge";
import { getScanStatus, type ScanJobRecord, type ScanJobStatus } from "../../lib/commands";
import { describeError } from "../../lib/format";

const POLL_MS = 1000;
const FAILURES_BEFORE_ERROR = 5;

export const isTerminal = (status: ScanJobStatus | undefined) =>
  status === "completed" || status === "failed" || status === "cancelled";

export function useScanStatusPolling(scanId: string) {
  const [record, setRecord] = useState<ScanJobRecord | null>(null);
  const [polling, setPolling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [retries, setRetries] = useState(0);
  const retry = useCallback(() => setRetries((n) => n + 1), []);
  const inFlight = useRef(false);

  useEffect(() => {
    if (!isDesktopShell() || !scanId) {
      setRecord(null);
      setPolling(false);
      setError(null);
      return;
    }
    let live = true;
    let failures = 0;
    setPolling(true);
    setError(null);
    const stop = () => {
      live = false;
      clearInterval(timer);
    };
    const poll = async () => {
      if (inFlight.current) return;
      inFlight.current = true;
      try {
        const answer = await getScanStatus(scanId);
        if (!live) return;
        failures = 0;
        setRecord(answer);
        setError(null);
        if (isTerminal(answer.status)) {
          stop();
          setPolling(false);
        }
      } catch (failure) {
        if (!live) return;
        failures += 1;
        if (failures >= FAILURES_BEFORE_ERROR) {
          stop();
          setError(describeError(failure));
          setPolling(false);
        }
      } finally {
        inFlight.current = false;
      }
    };
    const timer = setInterval(poll, POLL_MS);
    void poll();
    return stop;
  }, [scanId, retries]);

  return { record, polling, error, retry };
}
