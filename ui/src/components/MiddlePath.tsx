// A path on one line, never wrapped. One longer than `max` characters keeps
// its start and its end and loses its middle; and when even that is wider
// than the room it has, the folders give way (cut with "…") while the file
// name stays whole. The whole path is its title.
import { visibleControls } from "../lib/paths";

/** `path` cut in the middle to at most `max` characters, with "…" where it was cut. */
export function shortenMiddle(path: string, max: number): string {
  const chars = [...path];
  if (chars.length <= max) return path;
  const tail = Math.ceil((max - 1) * 0.6);
  const head = max - 1 - tail;
  return `${chars.slice(0, head).join("")}…${chars.slice(chars.length - tail).join("")}`;
}

/** The folders of `text` (up to its last "/", which they keep) and its file name. */
export function splitName(text: string): [string, string] {
  const cut = text.lastIndexOf("/") + 1;
  return [text.slice(0, cut), text.slice(cut)];
}

export function MiddlePath({ path, max = 72, className }: { path: string; max?: number; className?: string }) {
  const shown = visibleControls(path);
  const [folders, name] = splitName(shortenMiddle(shown, max));
  return (
    <bdi className={`middle-path ${className ?? ""}`.trim()} title={shown}>
      <span className="middle-path-folders">{folders}</span>
      <span className="middle-path-name">{name}</span>
    </bdi>
  );
}
