// A path on one line: one longer than `max` characters keeps its start and its
// end (the file name) and loses its middle, never wrapped; the whole path is
// its title.
import { visibleControls } from "../lib/paths";

/** `path` cut in the middle to at most `max` characters, with "…" where it was cut. */
export function shortenMiddle(path: string, max: number): string {
  const chars = [...path];
  if (chars.length <= max) return path;
  const tail = Math.ceil((max - 1) * 0.6);
  const head = max - 1 - tail;
  return `${chars.slice(0, head).join("")}…${chars.slice(chars.length - tail).join("")}`;
}

export function MiddlePath({ path, max = 72, className }: { path: string; max?: number; className?: string }) {
  const shown = visibleControls(path);
  return (
    <bdi className={`middle-path ${className ?? ""}`.trim()} title={shown}>
      {shortenMiddle(shown, max)}
    </bdi>
  );
}
