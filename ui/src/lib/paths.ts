// Path texts as the screens show them; both "/" and "\" separate components.

/** The text after the last separator. */
export function lastComponent(path: string): string {
  return path.split(/[/\\]/).pop() ?? "";
}

/** The last component once trailing separators are dropped; falls back to the trimmed text, then the text. */
export function displayBaseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  return lastComponent(trimmed) || trimmed || path;
}

/** Lower-cased extension of the last component; empty without a dot, or with the dot first or last. */
export function extensionOf(path: string): string {
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return "";
  return name.slice(dot + 1).toLowerCase();
}

/** A new random identifier: a version 4 UUID when the web view offers one, else the fallback. */
export function randomId(fallback: () => string): string {
  const source = globalThis.crypto;
  return typeof source?.randomUUID === "function" ? source.randomUUID() : fallback();
}
