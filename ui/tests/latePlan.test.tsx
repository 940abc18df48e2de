// @vitest-environment jsdom
// A plan asked for on Findings answers through the shell; a stand-in shell
// holds that answer until the test lets it go, so the user can leave first.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FolderPlanSection } from "../src/features/folder-plan/FolderPlanSection";
import type { ActionPlan } from "../src/lib/commands";

const PHOTOS = "Photos & video plan (date pack / extension buckets)";

function installShell(journals: string[]) {
  let releasePlan: (plan: unknown) => void = () => {};
  const calls: string[] = [];
  window.__QZ_SHELL__ = {
    invoke(command: string) {
      calls.push(command);
      switch (command) {
        case "create_photos_plan":
          return new Promise((resolve) => (releasePlan = resolve));
        case "plugin:path|app_data_dir":
          return Promise.resolve("/data");
        case "plugin:fs|mkdir":
          return Promise.resolve(null);
        case "plugin:fs|read_dir":
          return Promise.resolve(journals.map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false })));
        default:
          return new Promise(() => {}); // the suggestion never answers here
      }
    },
  };
  return { calls, release: (plan: unknown) => act(async () => releasePlan({ plan })) };
}

function showFindings() {
  const built: [ActionPlan, string][] = [];
  const view = render(
    <FolderPlanSection
      dbPath="/db"
      targetRoot="/root"
      scanMode="full"
      findingsLoaded={true}
      onStartReview={() => {}}
      onPlanBuilt={(plan, journal) => built.push([plan, journal])}
    />,
  );
  return { built, view };
}

const plan = { plan_id: "p1", actions: [] };

afterEach(() => {
  cleanup();
  delete window.__QZ_SHELL__;
});

// Lets every answer already given run its course.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 50)));

describe("a plan built on Findings", () => {
  it.each([
    ["first run of the plan", [], "/data/journals/journal-p1.json"],
    ["the plan ran before", ["journal-p1.json", "journal-p1.receipts.jsonl"], "/data/journals/journal-p1-2.json"],
  ])("opens Plan with a journal no run wrote yet: %s", async (_name, journals, expected) => {
    const shell = installShell(journals);
    const { built } = showFindings();
    fireEvent.click(screen.getByRole("button", { name: PHOTOS }));
    await shell.release(plan);
    await waitFor(() => expect(built).toEqual([[plan, expected]]));
  });

  it("is dropped when it answers after the screen was left", async () => {
    const shell = installShell([]);
    const { built, view } = showFindings();
    fireEvent.click(screen.getByRole("button", { name: PHOTOS }));
    expect(shell.calls).toContain("create_photos_plan");
    view.unmount();
    await shell.release(plan);
    await settle();
    expect(built).toEqual([]);
    expect(shell.calls).not.toContain("plugin:fs|read_dir");
  });
});
