// @vitest-environment jsdom
// The focus a press drops (its control removed or disabled) lands on the
// page: the first banner or marked result, else the heading; a control that
// was only locked gets it back once enabled, unless the user moved on.
import { afterEach, describe, expect, it } from "vitest";
import { keepFocusIn } from "../src/app/focusKeeper";

let stop: () => void = () => {};
afterEach(() => {
  stop();
  document.body.innerHTML = "";
});

function column(html: string): HTMLElement {
  document.body.innerHTML = `<main>${html}</main>`;
  const main = document.querySelector("main")!;
  stop = keepFocusIn(main);
  return main;
}

const byId = (id: string) => document.getElementById(id) as HTMLElement;
// MutationObserver answers after the current task's microtasks.
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
const focused = () => document.activeElement?.id || document.activeElement?.tagName;

describe("a dropped focus", () => {
  it.each([
    ["lands on the first banner", `<h1 id="h">Run</h1><div id="b" class="status-banner">Applying plan...</div>`, "b"],
    ["lands on a marked result", `<h1 id="h">Run</h1><div id="r" data-focus-landing>receipt</div>`, "r"],
    ["lands on the heading without either", `<h1 id="h">Run</h1><p>text</p>`, "h"],
  ])("when its control is removed: %s", async (_name, html, expected) => {
    const main = column(`${html}<div id="box"><button id="go">Approve and Execute</button></div>`);
    byId("go").focus();
    byId("box").remove();
    await settled();
    expect(focused()).toBe(expected);
    expect(main.contains(document.activeElement)).toBe(true);
  });

  it("moves on when the banner it landed on goes, to the result that replaced it", async () => {
    column(`<h1>Run</h1><div id="slot"><button id="go">Approve and Execute</button></div>`);
    byId("go").focus();
    byId("slot").innerHTML = `<div id="busy" class="status-banner">Applying plan...</div>`;
    await settled();
    expect(focused()).toBe("busy");
    byId("slot").innerHTML = `<div id="receipt" data-focus-landing>here is your receipt</div>`;
    await settled();
    expect(focused()).toBe("receipt");
  });

  it("returns to a locked control once it is enabled again", async () => {
    column(`<h1>History</h1><div id="slot"></div><button id="back">Roll back</button><button id="other">Journal</button>`);
    const button = byId("back") as HTMLButtonElement;
    button.focus();
    button.disabled = true;
    byId("slot").innerHTML = `<div id="busy" class="status-banner">Rolling back...</div>`;
    await settled();
    expect(focused()).toBe("busy");
    byId("slot").innerHTML = `<div class="status-banner">Rollback complete</div>`;
    button.disabled = false;
    await settled();
    expect(focused()).toBe("back");
  });

  it("stays where the user moved it meanwhile", async () => {
    column(`<h1>History</h1><div class="status-banner">busy</div><button id="back">Roll back</button><button id="other">Journal</button>`);
    const button = byId("back") as HTMLButtonElement;
    button.focus();
    button.disabled = true;
    await settled();
    byId("other").focus();
    button.disabled = false;
    await settled();
    expect(focused()).toBe("other");
  });

  it("is not moved when a control the focus left is removed", async () => {
    column(`<h1 id="h">Plan</h1><div class="status-banner">note</div><button id="a">A</button><button id="b">B</button>`);
    byId("a").focus();
    byId("b").focus();
    byId("a").remove();
    await settled();
    expect(focused()).toBe("b");
  });
});
