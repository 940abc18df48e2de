// K, S and Q answer the current finding from anywhere on the screen, but never
// while the user types, holds a modifier or a key repeats.
import { useEffect } from "react";

export type DecisionValue = "Keep" | "Delete" | "Skip";

const KEYS: Record<string, DecisionValue> = { k: "Keep", s: "Skip", q: "Delete" };

function typingIn(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

export function decisionForKey(event: KeyboardEvent): DecisionValue | null {
  if (event.metaKey || event.ctrlKey || event.altKey || event.shiftKey || event.repeat) return null;
  if (typingIn(event.target)) return null;
  return KEYS[event.key.toLowerCase()] ?? null;
}

/** Listens while `enabled`; a handled key does not reach the page's own handling. */
export function useDecisionKeys(enabled: boolean, answer: (value: DecisionValue) => void) {
  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      const value = decisionForKey(event);
      if (!value) return;
      event.preventDefault();
      answer(value);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled, answer]);
}
