// @vitest-environment jsdom
// History lists only journals that runs wrote: a journal handed over that is
// not on disk (a run the pre-flight refused writes none) gets no row and is
// not opened. A stand-in shell answers for the disk.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { HistoryScreen } from "../src/features/history/HistoryScreen";

function installShell(onDisk: Set<string>) {
  const calls: string[] = [];
  window.__QZ_SHELL__ = {
    invoke(command: string, args?: Record<string, unknown>) {
      calls.push(command);
      switch (command) {
        case "plugin:path|app_data_dir":
          return Promise.resolve("/data");
        case "plugin:fs|read_dir":
          return Promise.resolve(
            [...onDisk]
              .filter((path) => path.startsWith("/data/journals/"))
              .map((path) => ({ name: path.slice("/data/journals/".length), isFile: true, isDirectory: false, isSymlink: false })),
          );
        case "plugin:fs|exists":
          return Promise.resolve(onDisk.has(String(args?.path)));
        case "get_journal":
          return Promise.resolve({ entries: [] });
        default:
          return Promise.reject(new Error(`unexpected ${command}`));
      }
    },
  };
  return calls;
}

afterEach(() => {
  cleanup();
  delete window.__QZ_SHELL__;
});

describe("History", () => {
  it.each([
    ["in the journals folder", "/data/journals/journal-refused.json"],
    ["elsewhere", "/elsewhere/journal-refused.json"],
  ])("lists no row for a handed-over journal no run wrote, %s", async (_where, handed) => {
    const calls = installShell(new Set(["/data/journals/journal-ran.json"]));
    render(<HistoryScreen initialJournalPath={handed} />);
    await screen.findByText("journal-ran.json");
    await waitFor(() => expect(screen.queryByText("Looking for journals...")).toBeNull());
    expect(screen.queryByText(handed)).toBeNull();
    expect(screen.queryByText("History action failed")).toBeNull();
    expect(calls).not.toContain("get_journal");
  });

  it("lists a handed-over journal outside the folder first and opens it, once a run wrote it", async () => {
    const handed = "/elsewhere/journal-ran.json";
    const calls = installShell(new Set(["/data/journals/journal-a.json", handed]));
    render(<HistoryScreen initialJournalPath={handed} />);
    await screen.findByText("Journal: journal-ran.json");
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows[0].textContent).toContain(handed);
    expect(rows[1].textContent).toContain("journal-a.json");
    expect(calls).toContain("get_journal");
  });
});
