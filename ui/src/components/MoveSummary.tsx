// Where a list of moves comes from: the moves and their bytes by top folder
// under the common root, largest count first.
import type { PlannedAction } from "../lib/commands";
import { counted, formatBytes } from "../lib/format";
import { MiddlePath } from "./MiddlePath";

export interface Move {
  source: string;
  bytes: number;
}

/** A planned action as a move: its source and the bytes it takes up (0 when the plan does not say). */
export function moveOf(action: PlannedAction): Move {
  const bytes = action.source_allocated_bytes;
  return { source: action.source_path, bytes: typeof bytes === "number" ? bytes : 0 };
}

export interface FolderCount {
  folder: string;
  count: number;
  bytes: number;
}

/** The top folder of `source` under `root`: the root joined with the first component below it, or the first component of the path. */
export function topFolder(source: string, root: string): string {
  const base = root.endsWith("/") ? root : `${root}/`;
  if (root !== "" && source.startsWith(base)) {
    const rest = source.slice(base.length);
    const cut = rest.indexOf("/");
    return cut < 0 ? root : base + rest.slice(0, cut);
  }
  const parts = source.split("/");
  return parts.length > 2 ? `${parts[0]}/${parts[1]}` : source;
}

export function movesByFolder(moves: readonly Move[], root: string): FolderCount[] {
  const counts = new Map<string, FolderCount>();
  for (const move of moves) {
    const folder = topFolder(move.source, root);
    const entry = counts.get(folder) ?? { folder, count: 0, bytes: 0 };
    entry.count += 1;
    entry.bytes += Number.isFinite(move.bytes) ? move.bytes : 0;
    counts.set(folder, entry);
  }
  return [...counts.values()].sort((a, b) => b.count - a.count || (a.folder < b.folder ? -1 : 1));
}

const SHOWN = 8;

// Without a root, moves are counted by the first folders of their own paths.
export function MoveSummary({ moves, root }: { moves: readonly Move[]; root?: string }) {
  const folders = movesByFolder(moves, root ?? "");
  const rest = folders.slice(SHOWN);
  return (
    <table className="move-summary">
      <caption>Moves by top folder</caption>
      <thead>
        <tr>
          <th scope="col">Folder</th>
          <th scope="col">Moves</th>
          <th scope="col">Bytes</th>
        </tr>
      </thead>
      <tbody>
        {folders.slice(0, SHOWN).map((f) => (
          <tr key={f.folder}>
            <td className="mono">
              <MiddlePath path={f.folder} max={60} />
            </td>
            <td>{f.count}</td>
            <td>{formatBytes(f.bytes)}</td>
          </tr>
        ))}
        {rest.length > 0 && (
          <tr>
            <td>{counted(rest.length, "more folder")}</td>
            <td>{rest.reduce((n, f) => n + f.count, 0)}</td>
            <td>{formatBytes(rest.reduce((n, f) => n + f.bytes, 0))}</td>
          </tr>
        )}
      </tbody>
    </table>
  );
}
