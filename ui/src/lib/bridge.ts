// The page's one way to the desktop shell: commands and the shell's services.
//
// The shell puts a small object on the window before the page script runs
// (served at /__qz/bridge.js). Without it the page is a browser preview and
// nothing is ever sent.
import { describeError } from "./format";

export interface ShellBridge {
  /** Resolves with the command's JSON result; rejects with its plain error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** The address under the page's own origin at which the shell shows a local image's thumbnail. */
  convertFileSrc?(path: string): string;
}

declare global {
  interface Window {
    __QZ_SHELL__?: ShellBridge;
  }
}

export const SHELL_NAME = "WebKitGTK";

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QZ_SHELL__;
}

export function isDesktopShell(): boolean {
  return typeof bridge()?.invoke === "function";
}

/** The shell's local-file conversion of `path`, or undefined where the page has none. */
export function convertFileSrc(path: string): string | undefined {
  const convert = bridge()?.convertFileSrc;
  return typeof convert === "function" ? convert(path) : undefined;
}

/** Drops fields whose value is undefined, so the command's default applies. */
function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  return JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
}

export async function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = bridge();
  if (!shell || typeof shell.invoke !== "function") {
    throw new Error(
      `Quillmoor Zorvin command "${command}" requires the ${SHELL_NAME} desktop runtime. ` +
        "Browser preview exposes the product shell only.",
    );
  }
  try {
    return (await shell.invoke(command, withoutUndefined(args))) as T;
  } catch (rejection) {
    throw new Error(`Quillmoor Zorvin command "${command}" failed: ${describeError(rejection)}`);
  }
}

/** Calls one of the shell's own services ("plugin:<service>|<command>"). */
export async function callService<T>(service: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = bridge();
  if (!shell) throw new Error(`the ${SHELL_NAME} desktop runtime is not available`);
  try {
    return (await shell.invoke(`plugin:${service}|${command}`, withoutUndefined(args))) as T;
  } catch (rejection) {
    throw new Error(describeError(rejection));
  }
}

export async function appDataDir(): Promise<string> {
  return callService<string>("path", "app_data_dir");
}

/** Joins path parts with "/"; an absolute later part starts the path afresh. */
export function joinPath(...parts: string[]): string {
  let joined = "";
  for (const part of parts) {
    if (part === "") continue;
    if (part.startsWith("/") || joined === "") joined = part;
    else joined = `${joined.replace(/\/+$/, "")}/${part}`;
  }
  return joined;
}
