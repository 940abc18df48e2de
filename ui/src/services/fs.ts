// The shell's file access, limited to the application data directory; loaded on first use.
import { callService } from "../lib/bridge";

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export function exists(path: string): Promise<boolean> {
  return callService<boolean>("fs", "exists", { path });
}

export function mkdir(path: string): Promise<void> {
  return callService<void>("fs", "mkdir", { path, recursive: true });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return callService<DirEntry[]>("fs", "read_dir", { path });
}
