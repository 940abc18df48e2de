// K, S and Q answer the current finding from anywhere on the screen, B and A
// open a bulk answer (by folder, of this kind) and Ctrl+Z (Command+Z) takes
// the last answer back; never while the user types, and K, S, Q, B, A never
// with a modifier held or while a key repeats.
import { useEffect } from "react";

export type DecisionValue = "Keep" | "Delete" | "Skip";
export type ReviewKey = DecisionValue | "Undo" | "ByFolder" | "ByKind";

const KEYS: Record<string, ReviewKey> = { k: "Keep", s: "Skip", q: "Delete", b: "ByFolder", a: "ByKind" };

function typingIn(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

export function reviewKeyFor(event: KeyboardEvent): ReviewKey | null {
  if (typingIn(event.target)) return null;
  const key = event.key.toLowerCase();
  if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && key === "z") return "Undo";
  if (event.metaKey || event.ctrlKey || event.altKey || event.shiftKey || event.repeat) return null;
  return KEYS[key] ?? null;
}

/** Listens while `enabled`; a handled key does not reach the page's own handling. */
export function useDecisionKeys(enabled: boolean, onKey: (key: ReviewKey) => void) {
  useEffect(() => {
    if (!enabled) return;
    const listener = (event: KeyboardEvent) => {
      const key = reviewKeyFor(event);
      if (!key) return;
      event.preventDefault();
      onKey(key);
    };
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, [enabled, onKey]);
}
