// Where a list of moves comes from: the moves and their bytes by top folder
// under the common root, largest count first.
import type { ActionPlan, FolderMoves, OtherFolders, PlannedAction } from "../lib/commands";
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

export type FolderCount = FolderMoves;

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

/** The top folders a summary names, and the others together. */
export interface FolderSummary {
  folders: FolderMoves[];
  others: OtherFolders;
}

/** The summary of `moves`; without a root, moves are counted by the first folders of their own paths. */
export function summarizeMoves(moves: readonly Move[], root?: string): FolderSummary {
  const all = movesByFolder(moves, root ?? "");
  const rest = all.slice(SHOWN);
  return {
    folders: all.slice(0, SHOWN),
    others: {
      folders: rest.length,
      count: rest.reduce((n, f) => n + f.count, 0),
      bytes: rest.reduce((n, f) => n + f.bytes, 0),
    },
  };
}

/** The summary of a plan's moves: a kept plan's as the command layer counted them, a held plan's counted here. */
export function planFolders(plan: ActionPlan): FolderSummary {
  if (plan.kept) return { folders: plan.kept.folders, others: plan.kept.other_folders };
  return summarizeMoves(plan.actions.map(moveOf), plan.volume_root);
}

export function MoveSummary({ summary }: { summary: FolderSummary }) {
  const { folders, others } = summary;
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
        {folders.map((f) => (
          <tr key={f.folder}>
            <td className="mono">
              <MiddlePath path={f.folder} max={60} />
            </td>
            <td>{f.count}</td>
            <td>{formatBytes(f.bytes)}</td>
          </tr>
        ))}
        {others.folders > 0 && (
          <tr>
            <td>{counted(others.folders, "more folder")}</td>
            <td>{others.count}</td>
            <td>{formatBytes(others.bytes)}</td>
          </tr>
        )}
      </tbody>
    </table>
  );
}
