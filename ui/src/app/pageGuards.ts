// What a page in a browser tab may do but an application window must not:
// offer the browser's own context menu (text fields keep theirs, for cut, copy
// and paste), and let Tab walk out of the page onto nothing visible. Installed
// once, by main.tsx, before the application renders.

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "email", "password", "tel", "number"]);
const FOCUSABLE = "a[href], button, input, select, textarea, summary, [tabindex], [contenteditable]";

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const field = target.closest("input, textarea, [contenteditable]");
  if (field instanceof HTMLTextAreaElement) return true;
  if (field instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(field.type);
  return field instanceof HTMLElement && field.isContentEditable;
}

function refuseContextMenu(event: MouseEvent): void {
  if (!isTextField(event.target)) event.preventDefault();
}

// A closed disclosure still lays out its content for some engines, yet Tab skips it.
function insideClosedDisclosure(el: HTMLElement): boolean {
  const closed = el.closest("details:not([open])");
  return !!closed && !(el.tagName === "SUMMARY" && el.parentElement === closed);
}

/** The elements Tab stops at, in document order: enabled, shown and visible. */
function tabStops(doc: Document): HTMLElement[] {
  return [...doc.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !insideClosedDisclosure(el) &&
      !el.matches(":disabled") &&
      el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== "hidden",
  );
}

// Moved by a key, so shown like any other keyboard focus (WebKit otherwise
// draws no ring after a programmatic move that follows a click).
const KEYBOARD_FOCUS: FocusOptions & { focusVisible: boolean } = { focusVisible: true };

// Tab past the last stop (or Shift+Tab before the first) comes round to the
// other end instead of leaving the page.
function wrapTab(event: KeyboardEvent): void {
  if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
  const doc = (event.currentTarget as Document | null) ?? document;
  const active = doc.activeElement;
  if (!active || active === doc.body) return;
  const stops = tabStops(doc);
  if (stops.length === 0) return;
  const ahead = event.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
  if (stops.some((el) => el !== active && active.compareDocumentPosition(el) & ahead)) return;
  event.preventDefault();
  (event.shiftKey ? stops[stops.length - 1] : stops[0]).focus(KEYBOARD_FOCUS);
}

export function installPageGuards(doc: Document): void {
  doc.addEventListener("contextmenu", refuseContextMenu);
  doc.addEventListener("keydown", wrapTab);
}
