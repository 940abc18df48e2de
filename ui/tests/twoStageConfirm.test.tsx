// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTwoStageConfirm } from "../src/components/useTwoStageConfirm";

const pointer = { detail: 1 };
const keyboard = { detail: 0 };

function setup() {
  const confirmed: string[] = [];
  const hook = renderHook(() => useTwoStageConfirm<string>((key) => confirmed.push(key)));
  return { hook, confirmed, state: () => hook.result.current };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("two-stage confirmation", () => {
  it("refuses a second press before 400 ms and accepts one after", () => {
    const { state, confirmed } = setup();
    act(() => state().press("a", pointer));
    expect(state().confirming).toBe("a");
    act(() => vi.advanceTimersByTime(100));
    act(() => state().press("a", pointer));
    expect(confirmed).toEqual([]);
    expect(state().armed).toBe(false);
    act(() => vi.advanceTimersByTime(300));
    expect(state().armed).toBe(true);
    act(() => state().press("a", pointer));
    expect(confirmed).toEqual(["a"]);
    expect(state().confirming).toBe(null);
  });

  it("falls back to the first stage 5 s after the first press", () => {
    const { state, confirmed } = setup();
    act(() => state().press("a", pointer));
    act(() => vi.advanceTimersByTime(4999));
    expect(state().confirming).toBe("a");
    act(() => vi.advanceTimersByTime(1));
    expect(state().confirming).toBe(null);
    act(() => state().press("a", pointer));
    expect(confirmed).toEqual([]);
    expect(state().confirming).toBe("a");
  });

  // The button's events in the order the web view sends them: Enter presses on
  // its key-down, Space on its key-up (after the key-up handler has run).
  const enterDown = (s: () => ReturnType<typeof useTwoStageConfirm<string>>, key = "a") => {
    act(() => s().keyDown({ key: "Enter" }));
    act(() => s().press(key, keyboard));
  };
  const space = (s: () => ReturnType<typeof useTwoStageConfirm<string>>, key = "a") => {
    act(() => s().keyDown({ key: " " }));
    act(() => s().keyUp({ key: " " }));
    act(() => s().press(key, keyboard));
  };

  it("lets a keyboard press confirm only after the key that started the stage is up", () => {
    const { state, confirmed } = setup();
    enterDown(state);
    act(() => vi.advanceTimersByTime(1000));
    // A held Enter repeats presses without releases: none confirms.
    enterDown(state);
    enterDown(state);
    expect(confirmed).toEqual([]);
    act(() => state().keyUp({ key: "Tab" }));
    enterDown(state);
    expect(confirmed).toEqual([]);
    act(() => state().keyUp({ key: "Enter" }));
    enterDown(state);
    expect(confirmed).toEqual(["a"]);
  });

  it("counts a release that comes before the render of the press", () => {
    const { hook, confirmed } = setup();
    // The key-up handler of the render the press was made in, called after the press.
    const before = hook.result.current;
    act(() => before.keyDown({ key: "Enter" }));
    act(() => before.press("a", keyboard));
    act(() => before.keyUp({ key: "Enter" }));
    act(() => vi.advanceTimersByTime(500));
    enterDown(() => hook.result.current);
    expect(confirmed).toEqual(["a"]);
  });

  it("lets Return confirm a stage that Space started, and Space one that Return started", () => {
    const first = setup();
    space(first.state);
    act(() => vi.advanceTimersByTime(500));
    enterDown(first.state);
    expect(first.confirmed).toEqual(["a"]);

    const second = setup();
    enterDown(second.state);
    act(() => second.state().keyUp({ key: "Enter" }));
    act(() => vi.advanceTimersByTime(500));
    space(second.state);
    expect(second.confirmed).toEqual(["a"]);
  });

  it("never confirms by a held Space", () => {
    const { state, confirmed } = setup();
    space(state);
    act(() => vi.advanceTimersByTime(1000));
    // Held, Space repeats its key-down only; it presses when let go.
    act(() => state().keyDown({ key: " " }));
    act(() => state().keyDown({ key: " " }));
    expect(confirmed).toEqual([]);
    act(() => state().keyUp({ key: " " }));
    act(() => state().press("a", keyboard));
    expect(confirmed).toEqual(["a"]);
  });

  it("moves the confirmation to another row and restarts its timers", () => {
    const { state, confirmed } = setup();
    act(() => state().press("a", pointer));
    act(() => vi.advanceTimersByTime(3000));
    act(() => state().press("b", pointer));
    expect(state().confirming).toBe("b");
    expect(state().armed).toBe(false);
    act(() => vi.advanceTimersByTime(399));
    act(() => state().press("b", pointer));
    expect(confirmed).toEqual([]);
    act(() => vi.advanceTimersByTime(2500));
    expect(state().confirming).toBe("b");
    act(() => state().press("b", pointer));
    expect(confirmed).toEqual(["b"]);
  });

  it("cancel returns to the first stage", () => {
    const { state, confirmed } = setup();
    act(() => state().press("a", pointer));
    act(() => vi.advanceTimersByTime(500));
    act(() => state().reset());
    act(() => state().press("a", pointer));
    expect(confirmed).toEqual([]);
    expect(state().armed).toBe(false);
  });
});
