// An action that undoes files asks twice. The second stage accepts a press only
// from 400 ms after the first and lapses after 5 s; a keyboard press counts only
// once a release of Enter or Space was seen, so one held or repeated key can
// never confirm. One hook confirms one target at a time (its key K): a press
// on another target starts over for that one, so a list uses one hook for all
// its rows.
import { useCallback, useEffect, useState, type KeyboardEvent, type MouseEvent } from "react";

export const ARM_MS = 400;
export const LAPSE_MS = 5000;

interface Stage<K> {
  confirming: K | null;
  armed: boolean;
  keyReleased: boolean;
}

const IDLE = { confirming: null, armed: false, keyReleased: true };

/** A press with a click count came from a pointer; Enter and Space give none. */
const fromPointer = (event: Pick<MouseEvent, "detail">) => event.detail > 0;

export function useTwoStageConfirm<K>(onConfirm: (key: K) => void) {
  const [stage, setStage] = useState<Stage<K>>(IDLE);

  // Each new confirming target restarts both timers.
  const [started, setStarted] = useState(0);
  useEffect(() => {
    if (stage.confirming === null) return;
    const arm = setTimeout(() => setStage((s) => ({ ...s, armed: true })), ARM_MS);
    const lapse = setTimeout(() => setStage(IDLE), LAPSE_MS);
    return () => {
      clearTimeout(arm);
      clearTimeout(lapse);
    };
  }, [stage.confirming, started]);

  const reset = useCallback(() => setStage(IDLE), []);

  const press = (key: K, event: Pick<MouseEvent, "detail">) => {
    if (stage.confirming !== key) {
      setStage({ confirming: key, armed: false, keyReleased: fromPointer(event) });
      setStarted((n) => n + 1);
      return;
    }
    if (!stage.armed || (!fromPointer(event) && !stage.keyReleased)) return;
    setStage(IDLE);
    onConfirm(key);
  };

  const keyUp = (event: Pick<KeyboardEvent, "key">) => {
    if (stage.confirming === null || (event.key !== "Enter" && event.key !== " ")) return;
    setStage((s) => ({ ...s, keyReleased: true }));
  };

  return { confirming: stage.confirming, armed: stage.armed, press, keyUp, reset };
}
