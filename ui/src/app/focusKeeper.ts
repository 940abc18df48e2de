// Keeps the keyboard focus on the page when a press removes or disables the
// control that held it: a confirm that turns into its result, a run whose
// button gives way to a progress banner, buttons locked while a call is busy,
// a chooser that locks its button while open. Without this the focus falls to
// nothing, and in the window Tab, Page Down and Escape then reach nothing until
// a click. Installed once on the page's main column, by App.
//
// The focus lands on the first status banner or marked result
// ([data-focus-landing]) of the column, in document order: the error, the
// progress or the outcome the press led to; else on the screen's heading. A
// control that was only disabled gets the focus back once it is enabled again,
// unless the user moved on meanwhile.

const LANDINGS = ".status-banner, [data-focus-landing]";

function nothingFocused(doc: Document): boolean {
  const active = doc.activeElement;
  return !active || active === doc.body || active === doc.documentElement;
}

// Moved for the keyboard, so shown with the keyboard's ring.
const KEYBOARD_FOCUS: FocusOptions & { focusVisible: boolean } = { focusVisible: true };

function land(on: HTMLElement): void {
  if (on.tabIndex < 0 && !on.hasAttribute("tabindex")) on.setAttribute("tabindex", "-1");
  on.focus(KEYBOARD_FOCUS);
}

/** Watches `column` until the returned function is called. */
export function keepFocusIn(column: HTMLElement): () => void {
  const doc = column.ownerDocument;
  let last: HTMLElement | null = null; // what held the focus last, inside the column
  let landed: HTMLElement | null = null; // where the focus was put
  let lockedOut: HTMLElement | null = null; // a disabled control that lost the focus

  const noteFocus = (event: FocusEvent) => {
    if (!(event.target instanceof HTMLElement) || !column.contains(event.target)) return;
    last = event.target;
    // The user went elsewhere: the locked control no longer calls the focus back.
    if (event.target !== landed) lockedOut = null;
  };

  const check = () => {
    const none = nothingFocused(doc);
    const active = doc.activeElement;
    if (lockedOut && lockedOut.isConnected && !lockedOut.matches(":disabled")) {
      const back = lockedOut;
      lockedOut = null;
      if (none || active === landed || active === last) {
        landed = null;
        back.focus(KEYBOARD_FOCUS);
        return;
      }
    }
    if (!last || (!none && active !== last)) return;
    const removed = !last.isConnected;
    if (!removed && !last.matches(":disabled")) return;
    if (!removed && last !== landed) lockedOut = last;
    const target =
      [...column.querySelectorAll<HTMLElement>(LANDINGS)].find((el) => el !== last && el.isConnected) ??
      column.querySelector<HTMLElement>("h1");
    if (!target) return;
    landed = target;
    land(target);
  };

  const observer = new MutationObserver(check);
  observer.observe(column, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled"] });
  doc.addEventListener("focusin", noteFocus);
  return () => {
    observer.disconnect();
    doc.removeEventListener("focusin", noteFocus);
  };
}
