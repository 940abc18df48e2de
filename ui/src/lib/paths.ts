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

// Embedding and override controls (U+202A–U+202E) and isolates (U+2066–U+2069)
// reorder the text around them: "invoice\u202Efdp.exe" would read "invoiceexe.pdf".
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/** The text with every bidirectional control written out as a visible escape, such as "<U+202E>". */
export function visibleControls(text: string): string {
  return text.replace(BIDI_CONTROLS, (c) => `<U+${c.charCodeAt(0).toString(16).toUpperCase()}>`);
}
