import { describe, expect, it } from "vitest";
import { screenAvailable, screenRefusal, type ScreenId } from "../src/lib/screens";
import { PLAN_RAN, WITHOUT_PLAN, arriving, nextWorkflow, prebuiltPlanOf, type WorkflowData } from "../src/lib/workflow";

describe("screenAvailable", () => {
  const rows: [string, WorkflowData, Partial<Record<ScreenId, boolean>>][] = [
    ["empty record", {}, { volumes: true, "scan-progress": false, report: false, review: false, "plan-preview": false, execute: false, history: true, settings: true, "structure-studio": true }],
    ["scan id only", { scanId: "s1" }, { "scan-progress": true, report: false }],
    ["empty texts do not count", { scanId: "", dbPath: "", reportJsonPath: null }, { "scan-progress": false, report: false, review: false }],
    ["report path alone opens findings", { reportJsonPath: "/r.json", scanComplete: true }, { report: true, review: false }],
    ["db path and root open plan without a plan", { dbPath: "/db", targetRoot: "/root", scanComplete: true }, { review: true, "plan-preview": true, execute: false }],
    ["db path alone does not open plan", { dbPath: "/db", scanComplete: true }, { "plan-preview": false }],
    // A scan that runs, was cancelled or failed has paths but no complete database yet.
    ["paths of a scan not complete", { scanId: "s1", dbPath: "/db", targetRoot: "/root", reportJsonPath: "/r.json" }, { "scan-progress": true, report: false, review: false, "plan-preview": false }],
    ["complete marked false", { dbPath: "/db", targetRoot: "/root", scanComplete: false }, { report: false, review: false, "plan-preview": false }],
    ["plan and journal open run", { plan: { plan_id: "p" }, journalPath: "/j.json" }, { "plan-preview": true, execute: true }],
    ["plan without journal", { plan: { plan_id: "p" } }, { execute: false }],
  ];
  it.each(rows)("%s", (_name, data, expected) => {
    for (const [screen, available] of Object.entries(expected)) {
      expect(screenAvailable(screen, data), screen).toBe(available);
    }
  });
  it("refuses unknown screens with an empty text", () => {
    expect(screenAvailable("nowhere", { scanId: "x" })).toBe(false);
    expect(screenRefusal("nowhere")).toBe("");
    expect(screenRefusal("report")).toBe("Finish a scan to open findings");
    expect(screenRefusal("execute")).toBe("Approve a plan first");
  });
});

describe("nextWorkflow", () => {
  const current: WorkflowData = { scanId: "s1", dbPath: "/db", plan: { plan_id: "p" }, journalPath: "/j" };
  it("resets to the given data or to nothing", () => {
    expect(nextWorkflow(current, undefined, { resetWorkflow: true })).toEqual({});
    expect(nextWorkflow(current, { scanId: "s2" }, { resetWorkflow: true })).toEqual({ scanId: "s2" });
  });
  it("keeps the record without data", () => {
    expect(nextWorkflow(current, undefined, undefined)).toBe(current);
  });
  it("merges named fields, clearing those named as undefined", () => {
    const next = nextWorkflow(current, { dbPath: undefined, targetRoot: "/root" }, undefined);
    expect(next.dbPath).toBeUndefined();
    expect(next).toMatchObject({ scanId: "s1", targetRoot: "/root", plan: { plan_id: "p" }, journalPath: "/j" });
  });
});

describe("the plan in the workflow", () => {
  const scan: WorkflowData = { scanId: "s1", dbPath: "/db", targetRoot: "/root", scanComplete: true };
  const photos = { plan_id: "photos" };
  const fromFindings = nextWorkflow(scan, { plan: photos, journalPath: "/j/photos.json", planPrebuilt: true }, undefined);

  it("Plan shows a Findings plan as it is until it has run", () => {
    expect(prebuiltPlanOf(fromFindings)).toEqual({ plan: photos, journalPath: "/j/photos.json" });
    const handedToRun = nextWorkflow(fromFindings, { plan: photos, journalPath: "/j/photos.json" }, undefined);
    expect(prebuiltPlanOf(handedToRun).plan).toBe(photos);
    const ran = nextWorkflow(handedToRun, PLAN_RAN, undefined);
    expect(prebuiltPlanOf(ran)).toEqual({});
    expect(ran.plan).toBe(photos); // Run still shows what it ran
  });

  it("a plan Plan built and handed to Run is never shown again as prebuilt", () => {
    const built = nextWorkflow(scan, { plan: { plan_id: "q1" }, journalPath: "/j/q1.json" }, undefined);
    expect(prebuiltPlanOf(built)).toEqual({});
  });

  it.each([
    ["Findings", "report", true],
    ["Plan", "plan-preview", true],
    ["Run", "execute", true],
    ["Decide", "review", false],
    ["History", "history", false],
    ["Home", "volumes", false],
  ])("a Findings plan not yet run stays on arriving at %s: %s", (_name, screen, stays) => {
    const next = arriving(screen, fromFindings);
    expect(next.plan !== undefined, "plan").toBe(stays);
    expect(screenAvailable("execute", next), "Run").toBe(stays);
  });

  it("a plan that has run stays for Run wherever the user goes", () => {
    const ran = nextWorkflow(fromFindings, PLAN_RAN, undefined);
    expect(arriving("history", ran)).toBe(ran);
  });

  it("Decide moving on drops every earlier plan, so Run waits for the fresh one", () => {
    const next = nextWorkflow(fromFindings, { ...WITHOUT_PLAN, dbPath: "/db", targetRoot: "/root" }, undefined);
    expect(prebuiltPlanOf(next)).toEqual({});
    expect(screenAvailable("execute", next)).toBe(false);
    expect(screenAvailable("plan-preview", next)).toBe(true);
  });
});
