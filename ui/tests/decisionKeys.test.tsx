// @vitest-environment jsdom
import { renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useDecisionKeys, type ReviewKey } from "../src/features/decide/decisionKeys";

function listen(enabled = true) {
  const answers: ReviewKey[] = [];
  const hook = renderHook(({ on }) => useDecisionKeys(on, (v) => answers.push(v)), { initialProps: { on: enabled } });
  return { answers, hook };
}

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("Decide keyboard", () => {
  it("answers with k, s and q in either case and keeps the page from handling them", () => {
    const { answers } = listen();
    const handled = press("q");
    press("K");
    press("s");
    expect(answers).toEqual(["Delete", "Keep", "Skip"]);
    expect(handled.defaultPrevented).toBe(true);
    const other = press("x");
    expect(other.defaultPrevented).toBe(false);
    expect(answers).toHaveLength(3);
  });

  it.each([
    ["Shift", { shiftKey: true }],
    ["Control", { ctrlKey: true }],
    ["Option", { altKey: true }],
    ["Command", { metaKey: true }],
    ["an auto-repeat", { repeat: true }],
  ])("ignores a press with %s", (_name, init) => {
    const { answers } = listen();
    const event = press("q", init);
    expect(answers).toEqual([]);
    expect(event.defaultPrevented).toBe(false);
  });

  it.each([
    ["a text input", () => document.createElement("input")],
    ["a text area", () => document.createElement("textarea")],
    ["a selection list", () => document.createElement("select")],
    [
      "an editable element",
      () => {
        const div = document.createElement("div");
        div.contentEditable = "true";
        // jsdom does not derive isContentEditable from the attribute.
        Object.defineProperty(div, "isContentEditable", { value: true });
        return div;
      },
    ],
  ])("types into %s instead of answering", (_name, make) => {
    const { answers } = listen();
    const field = make();
    document.body.append(field);
    const event = press("q", {}, field);
    expect(answers).toEqual([]);
    expect(event.defaultPrevented).toBe(false);
  });

  it("listens only while enabled, and stops when the screen goes", () => {
    const { answers, hook } = listen(false);
    press("k");
    hook.rerender({ on: true });
    press("k");
    hook.unmount();
    press("k");
    expect(answers).toEqual(["Keep"]);
  });

  it("takes back with Control+Z or Command+Z and opens the bulk answers with B and A", () => {
    const { answers } = listen();
    const undo = press("z", { ctrlKey: true });
    press("Z", { metaKey: true });
    press("z", { ctrlKey: true, shiftKey: true });
    press("z");
    press("b");
    press("A");
    expect(answers).toEqual(["Undo", "Undo", "ByFolder", "ByKind"]);
    expect(undo.defaultPrevented).toBe(true);
    const field = document.createElement("input");
    document.body.append(field);
    press("z", { ctrlKey: true }, field);
    expect(answers).toHaveLength(4);
  });
});
