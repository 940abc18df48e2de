import { afterEach, describe, expect, it } from "vitest";
import { invokeCommand, isDesktopShell, joinPath } from "../src/lib/bridge";

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

function installShell(invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
  Object.defineProperty(globalThis, "window", { value: { __QZ_SHELL__: { invoke } }, configurable: true });
}

describe("invokeCommand", () => {
  it("refuses in a browser preview without sending anything", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invokeCommand("get_scan_status", { scanId: "x" })).rejects.toThrow(
      'Quillmoor Zorvin command "get_scan_status" requires the WebKitGTK desktop runtime. Browser preview exposes the product shell only.',
    );
  });

  it("sends the arguments without undefined fields and returns the result unchanged", async () => {
    const sent: unknown[] = [];
    installShell(async (command, args) => {
      sent.push([command, args]);
      return { ok: true };
    });
    expect(isDesktopShell()).toBe(true);
    await expect(invokeCommand("create_plan", { request: { db_path: "/db", output_path: undefined } })).resolves.toEqual({ ok: true });
    expect(sent).toEqual([["create_plan", { request: { db_path: "/db" } }]]);
  });

  it("wraps the command's error text", async () => {
    installShell(async () => Promise.reject("Command nope not found"));
    await expect(invokeCommand("nope")).rejects.toThrow('Quillmoor Zorvin command "nope" failed: Command nope not found');
  });
});

describe("joinPath", () => {
  it.each([
    [["/data", "journals"], "/data/journals"],
    [["/data/", "journals", "j.json"], "/data/journals/j.json"],
    [["/data", "/abs"], "/abs"],
    [["", "a"], "a"],
  ])("%j gives %s", (parts, expected) => expect(joinPath(...parts)).toBe(expected));
});
