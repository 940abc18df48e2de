// An action that undoes files asks twice. The second stage accepts a press only
// from 400 ms after the first and lapses after 5 s; a keyboard press counts only
// once the key that started the stage is up again, so one held or repeated key
// can never confirm. One hook confirms one target at a time (its key K): a press
// on another target starts over for that one, so a list uses one hook for all
// its rows. The button takes both key handlers: Enter presses on its key-down,
// Space on its key-up, so only the key's own events tell whether it is up.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";

export const ARM_MS = 400;
export const LAPSE_MS = 5000;

interface Stage<K> {
  confirming: K | null;
  armed: boolean;
}

const IDLE = { confirming: null, armed: false };

/** A press with a click count came from a pointer; Enter and Space give none. */
const fromPointer = (event: Pick<MouseEvent, "detail">) => event.detail > 0;
const pressKey = (event: Pick<KeyboardEvent, "key">) => event.key === "Enter" || event.key === " ";

export function useTwoStageConfirm<K>(onConfirm: (key: K) => void) {
  const [stage, setStage] = useState<Stage<K>>(IDLE);
  // Key state lives outside the render: a release can arrive before the
  // render of the press that started the stage, and must still count.
  const keyDownNow = useRef(false);
  const releasedSinceStart = useRef(true);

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
      setStage({ confirming: key, armed: false });
      setStarted((n) => n + 1);
      // Space presses once it is up again; Enter while it is still down.
      releasedSinceStart.current = fromPointer(event) || !keyDownNow.current;
      return;
    }
    if (!stage.armed || (!fromPointer(event) && !releasedSinceStart.current)) return;
    setStage(IDLE);
    onConfirm(key);
  };

  const keyDown = (event: Pick<KeyboardEvent, "key">) => {
    if (pressKey(event)) keyDownNow.current = true;
  };
  const keyUp = (event: Pick<KeyboardEvent, "key">) => {
    if (!pressKey(event)) return;
    keyDownNow.current = false;
    releasedSinceStart.current = true;
  };

  return { confirming: stage.confirming, armed: stage.armed, press, keyDown, keyUp, reset };
}
