// @vitest-environment jsdom
// The scan screen through the steps after the walk: a stand-in shell answers each status poll
// with the next record of a scan, as the job registry reports it, and the screen is read as a
// person sees it once a second.
import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ScanProgressScreen } from "../src/features/scan-progress/ScanProgressScreen";
import type { ScanJobRecord, ScanProgress } from "../src/lib/commands";

const FILES = 3000;
const BYTES = 5_000_000;

function progress(stage: string, step: number, message: string, processed = FILES, total: number | null = FILES): ScanProgress {
  const bytes = processed === FILES ? BYTES : 0;
  return { stage, processed_files: processed, total_files: total, logical_bytes: bytes, allocated_bytes: bytes, message, step, steps: 8 };
}

function record(status: ScanJobRecord["status"], report: ScanProgress, withResult = false): ScanJobRecord {
  return {
    scan_id: "s1",
    mode: "full",
    status,
    requested_at: "2026-12-18T00:00:00Z",
    started_at: "2026-12-18T00:00:00Z",
    completed_at: null,
    artifacts: {
      target_root: "/root",
      db_path: "/out/graph.db",
      summary_path: "/out/summary.md",
      stats_path: null,
      report_json_path: null,
      report_html_path: null,
      artifact_state: withResult ? "complete" : "pending",
    },
    progress: report,
    result: withResult
      ? {
          elapsed_ms: 9000,
          file_count: FILES,
          dir_count: 4,
          total_size_bytes: BYTES,
          total_allocated_bytes: BYTES,
          sparse_bytes: 0,
          sparse_file_count: 0,
          exact_duplicate_groups: 2,
          candidate_duplicate_groups: 0,
          perceptual_duplicate_groups: 0,
          migration_artifacts: 0,
          backup_artifacts: 0,
        }
      : null,
    error: null,
  } as ScanJobRecord;
}

// One record per poll; the last is repeated.
function installShell(records: ScanJobRecord[]) {
  let polls = 0;
  window.__QZ_SHELL__ = {
    invoke(command: string) {
      if (command !== "get_scan_status") return new Promise(() => {});
      return Promise.resolve(records[Math.min(polls++, records.length - 1)]);
    },
  };
}

// One second of the screen: the next poll answered and drawn.
const second = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(1000);
  });

const meterHeader = (name: string) =>
  screen.getByRole("progressbar", { name }).closest(".progress-meter")!.querySelector(".progress-meter-header span:last-child")!
    .textContent;
const filesTile = () =>
  within(screen.getByRole("group", { name: "Live scan findings" })).getByText("Files scanned").parentElement!.querySelector(".tile-value")!
    .textContent;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__QZ_SHELL__;
});

describe("the scan screen after the walk", () => {
  it("names the step at hand, counts the seconds it takes and keeps the file count of the result", async () => {
    const saving = progress("persist_file_nodes", 6, "saving 3000 files");
    installShell([
      record("running", progress("walk", 3, "walking /root", 0, null)),
      record("running", progress("scan", 4, "1000/3000 files", 1000)),
      record("running", progress("scan", 4, "scan metadata complete")),
      record("running", saving),
      record("running", saving),
      record("running", saving),
      record("running", progress("exact_duplicates", 8, "finding exact duplicates")),
      record("completed", progress("exact_duplicates", 8, "finding exact duplicates"), true),
    ]);
    const completed: unknown[] = [];
    render(<ScanProgressScreen scanId="s1" targetRoot="/root" onGoHome={() => {}} onCompleted={(a) => completed.push(a)} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });

    // Walking: the files meter counts, the step meter says where the scan stands.
    expect(screen.getByRole("progressbar", { name: "walking /root" })).toBeTruthy();
    expect(meterHeader("Scan steps")).toBe("2/8 (25%)");
    expect(screen.getByText("Step 3 of 8: walking /root · 0s on this step")).toBeTruthy();

    await second();
    expect(meterHeader("1000/3000 files")).toBe("1000/3000 (33%)");
    expect(filesTile()).toBe("1,000");
    await second();
    expect(meterHeader("scan metadata complete")).toBe("3000/3000 (100%)");

    // Saving: the files meter stays full under the scanner's last words, and the step meter
    // names the step and counts its seconds while the same report comes back.
    await second();
    expect(meterHeader("scan metadata complete")).toBe("3000/3000 (100%)");
    expect(meterHeader("Scan steps")).toBe("5/8 (63%)");
    expect(screen.getByText("Step 6 of 8: saving 3000 files · 0s on this step")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toContain("saving 3000 files");
    const filesMeter = screen.getByRole("progressbar", { name: "scan metadata complete" }).closest(".progress-meter")!;
    expect(filesMeter.classList.contains("tone-success")).toBe(true);
    const fill = screen.getByRole("progressbar", { name: "Scan steps" }).querySelector(".progress-meter-fill")!;
    expect(fill.classList.contains("working")).toBe(true);
    await second();
    await second();
    expect(screen.getByText("Step 6 of 8: saving 3000 files · 2s on this step")).toBeTruthy();
    expect(filesTile()).toBe("3,000");

    // The next step starts its own count.
    await second();
    expect(meterHeader("Scan steps")).toBe("7/8 (88%)");
    expect(screen.getByText("Step 8 of 8: finding exact duplicates · 0s on this step")).toBeTruthy();
    expect(filesTile()).toBe("3,000");

    // Completed: the live card and both meters give way to the result, whose count they showed.
    await second();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByRole("status").textContent).toContain(`${FILES} files · 2 duplicate groups`);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(completed).toHaveLength(1);
  });

  it("counts the files the scan kept once it has, though files that vanished while read were counted", async () => {
    const kept = FILES - 2;
    const done = { ...record("completed", progress("exact_duplicates", 8, "finding exact duplicates", kept, kept), true) };
    done.result = { ...done.result!, file_count: kept };
    installShell([
      record("running", progress("scan", 4, "3000/3000 files")),
      record("running", progress("scan", 4, "scan metadata complete", kept)),
      record("running", progress("persist_file_nodes", 6, `saving ${kept} files`, kept, kept)),
      done,
    ]);
    render(<ScanProgressScreen scanId="s1" targetRoot="/root" onGoHome={() => {}} onCompleted={() => {}} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(filesTile()).toBe("3,000");

    await second();
    expect(filesTile()).toBe("2,998");
    expect(meterHeader("scan metadata complete")).toBe("2998/3000 (100%)");
    await second();
    expect(filesTile()).toBe("2,998");
    expect(meterHeader("scan metadata complete")).toBe("2998/2998 (100%)");
    await second();
    expect(screen.getByRole("status").textContent).toContain(`${kept} files`);
  });

  it("shows no step meter for a record that numbers no steps", async () => {
    const plain = progress("scan", 1, "1000/3000 files", 1000);
    delete plain.step;
    delete plain.steps;
    installShell([record("running", plain)]);
    render(<ScanProgressScreen scanId="s1" targetRoot="/root" onGoHome={() => {}} onCompleted={() => {}} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getAllByRole("progressbar")).toHaveLength(1);
    expect(meterHeader("1000/3000 files")).toBe("1000/3000 (33%)");
  });
});
