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

  it("lets a keyboard press confirm only after a key release was seen", () => {
    const { state, confirmed } = setup();
    act(() => state().press("a", keyboard));
    act(() => vi.advanceTimersByTime(1000));
    // A held Enter repeats presses without releases: none confirms.
    act(() => state().press("a", keyboard));
    act(() => state().press("a", keyboard));
    expect(confirmed).toEqual([]);
    act(() => state().keyUp({ key: "Tab" }));
    act(() => state().press("a", keyboard));
    expect(confirmed).toEqual([]);
    act(() => state().keyUp({ key: "Enter" }));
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
