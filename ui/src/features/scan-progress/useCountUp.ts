import { useEffect, useState } from "react";

const STEP_MS = 80;
const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

function useReducedMotion(): boolean {
  const query = typeof window !== "undefined" && window.matchMedia ? window.matchMedia(REDUCED_MOTION) : null;
  const [reduced, setReduced] = useState(query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const follow = () => setReduced(query.matches);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [query]);
  return reduced;
}

/** A number that climbs towards its target in growing steps, or jumps there when motion is unwanted. */
export function useCountUp(value: number, active: boolean, resetKey: string): number {
  const target = Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0;
  const reduced = useReducedMotion();
  const [shown, setShown] = useState(0);
  useEffect(() => setShown(0), [resetKey]);
  const immediate = !active || reduced;
  useEffect(() => {
    if (immediate || shown === target) return;
    const timer = setInterval(() => {
      setShown((current) => {
        if (current >= target) {
          clearInterval(timer);
          return target;
        }
        return Math.min(target, current + Math.max(1, Math.ceil((target - current) / 4)));
      });
    }, STEP_MS);
    return () => clearInterval(timer);
  }, [immediate, target, shown]);
  return immediate ? target : shown;
}
