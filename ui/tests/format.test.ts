import { describe, expect, it } from "vitest";
import { abbreviateHome, counted, describeError, formatBytes, formatBytesShort, formatClock } from "../src/lib/format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KiB"],
    [102400, "100 KiB"],
    [5 * 1024 ** 3, "5.0 GiB"],
    [2000 * 1024 ** 5, "2000 PiB"],
  ])("%s gives %s", (n, expected) => expect(formatBytes(n)).toBe(expected));
});

describe("formatBytesShort", () => {
  it.each([
    [0, "0 B"],
    [-1, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KiB"],
    [150 * 1024 * 1024, "150 MiB"],
    [5 * 1024 ** 5, "5120 TiB"],
  ])("%s gives %s", (n, expected) => expect(formatBytesShort(n)).toBe(expected));
});

describe("counted", () => {
  it.each([
    [0, "file", undefined, "0 files"],
    [1, "file", undefined, "1 file"],
    [2, "file", undefined, "2 files"],
    [1, "entry", "entries", "1 entry"],
    [20000, "entry", "entries", "20000 entries"],
  ])("%i %s", (count, one, many, text) => {
    expect(counted(count, one, many)).toBe(text);
  });
});

describe("formatClock", () => {
  it.each([
    [Number.NaN, "0:00"],
    [-1, "0:00"],
    [999, "0:00"],
    [61000, "1:01"],
    [600000, "10:00"],
  ])("%s gives %s", (ms, expected) => expect(formatClock(ms)).toBe(expected));
});

describe("abbreviateHome", () => {
  it.each([
    ["/Users/ann/Movies", "~/Movies"],
    ["/home/ann/Movies", "~/Movies"],
    ["/Users/ann", "~"],
    ["/Volumes/Disk/Users/ann", "/Volumes/Disk/Users/ann"],
    ["relative/Users/x", "relative/Users/x"],
  ])("%s gives %s", (path, expected) => expect(abbreviateHome(path)).toBe(expected));
});

describe("describeError", () => {
  it("takes a non-empty message, a text, or the JSON text", () => {
    expect(describeError(new Error("boom"))).toBe("boom");
    expect(describeError("plain")).toBe("plain");
    expect(describeError({ code: 1 })).toBe('{"code":1}');
    expect(describeError(new Error(""))).toBe("{}");
  });
  it("falls back when no JSON text can be made", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(describeError(cyclic)).toBe("Unknown error");
    expect(describeError(undefined)).toBe("Unknown error");
    expect(describeError(10n)).toBe("Unknown error");
  });
});
