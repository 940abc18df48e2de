// Native open and save dialogs; loaded on first use. Both answer null when the user cancels.
import { callService } from "../lib/bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title: string;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveOptions {
  title: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export function open(options: OpenOptions): Promise<string | null> {
  return callService<string | null>("dialog", "open", { ...options, multiple: false });
}

export function save(options: SaveOptions): Promise<string | null> {
  return callService<string | null>("dialog", "save", { ...options });
}
