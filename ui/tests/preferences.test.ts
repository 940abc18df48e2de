import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MODE_KEY, TIER_KEY, TOUR_KEY, readMode, readTier, readTourDismissed, writeMode, writeTourDismissed } from "../src/lib/preferences";

// A plain in-memory stand-in for the web view's storage.
class MemoryStorage {
  items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
}

let store: MemoryStorage;
beforeEach(() => {
  store = new MemoryStorage();
  Object.defineProperty(globalThis, "localStorage", { value: store, configurable: true });
});
afterEach(() => {
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

describe("mode", () => {
  it.each([
    [undefined, "cleanse", "cleanse"],
    ["structure", "structure", "structure"],
    ["Structure", "cleanse", "cleanse"],
    ["", "cleanse", "cleanse"],
  ])("stored %s reads %s and leaves %s", (stored, expected, after) => {
    if (stored !== undefined) store.setItem(MODE_KEY, stored);
    expect(readMode()).toBe(expected);
    expect(store.getItem(MODE_KEY)).toBe(after);
  });
  it("writes only the two modes", () => {
    writeMode("structure");
    expect(store.getItem(MODE_KEY)).toBe("structure");
    writeMode("other" as never);
    expect(store.getItem(MODE_KEY)).toBe("structure");
  });
  it("falls back without storage", () => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
    expect(readMode()).toBe("cleanse");
    expect(readTourDismissed()).toBe(false);
    expect(readTier()).toBe("off");
  });
});

describe("tour flag", () => {
  it("is dismissed only by exactly 1", () => {
    expect(readTourDismissed()).toBe(false);
    store.setItem(TOUR_KEY, "true");
    expect(readTourDismissed()).toBe(false);
    writeTourDismissed();
    expect(store.getItem(TOUR_KEY)).toBe("1");
    expect(readTourDismissed()).toBe(true);
  });
});

describe("transcription tier", () => {
  it.each([
    ["local", "local"],
    ["api", "api"],
    ["API", "off"],
    ['"local"', "local"],
    ['{"tier":"api"}', "api"],
    ['{"tier":"cloud"}', "off"],
    ["{", "off"],
    ['"', "off"],
    ["whisper", "off"],
  ])("stored %s reads %s", (stored, expected) => {
    store.setItem(TIER_KEY, stored);
    expect(readTier()).toBe(expected);
  });
});
