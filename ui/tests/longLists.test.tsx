// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FindingsScreen } from "../src/features/findings/FindingsScreen";
import type { ReviewFinding } from "../src/lib/commands";
import { shortenMiddle, splitName } from "../src/components/MiddlePath";
import { MoveSummary, movesByFolder, summarizeMoves, topFolder } from "../src/components/MoveSummary";
import { VirtualList } from "../src/components/VirtualList";

describe("long paths", () => {
  it.each([
    ["/a/b.jpg", 20, "/a/b.jpg"],
    ["/home/user/Backup/Photos/2024/trip/IMG_0001.jpg", 24, "/home/use…p/IMG_0001.jpg"],
    ["/très/long/chemin/été.jpg", 12, "/trè…été.jpg"],
  ])("%s in %i characters is %s", (path, max, shown) => {
    expect(shortenMiddle(path, max)).toBe(shown);
    expect([...shortenMiddle(path, max)].length).toBeLessThanOrEqual(max);
  });
});

describe("a path's folders, which give way, and its file name, which stays", () => {
  it.each([
    ["/home/user/Backup/IMG_0001.jpg", ["/home/user/Backup/", "IMG_0001.jpg"]],
    ["/home/use…p/IMG_0001.jpg", ["/home/use…p/", "IMG_0001.jpg"]],
    ["IMG_0001.jpg", ["", "IMG_0001.jpg"]],
    ["/home/user/", ["/home/user/", ""]],
  ])("%s", (text, parts) => {
    expect(splitName(text)).toEqual(parts);
  });
});

describe("moves by top folder", () => {
  it.each([
    ["/lib/Backup/a/x.jpg", "/lib", "/lib/Backup"],
    ["/lib/x.jpg", "/lib", "/lib"],
    ["/elsewhere/deep/x.jpg", "/lib", "/elsewhere"],
  ])("%s under %s counts for %s", (source, root, folder) => {
    expect(topFolder(source, root)).toBe(folder);
  });

  it("counts and sums each folder, the most moves first", () => {
    const moves = [
      { source: "/r/B/1", bytes: 10 },
      { source: "/r/A/1", bytes: 5 },
      { source: "/r/B/sub/2", bytes: 7 },
    ];
    expect(movesByFolder(moves, "/r/")).toEqual([
      { folder: "/r/B", count: 2, bytes: 17 },
      { folder: "/r/A", count: 1, bytes: 5 },
    ]);
  });

  // Eight folders are listed; the rest stand in one closing row.
  it.each([
    [9, "1 more folder"],
    [10, "2 more folders"],
  ])("%i folders close with %s", (folders, closing) => {
    const moves = Array.from({ length: folders }, (_, i) => ({ source: `/r/F${i}/x`, bytes: 1 }));
    render(<MoveSummary summary={summarizeMoves(moves, "/r")} />);
    expect(screen.getByRole("table", { name: "Moves by top folder" }).querySelectorAll("tbody tr")).toHaveLength(9);
    screen.getByText(closing);
    cleanup();
  });
});

describe("a virtual list", () => {
  it("draws only the rows in view, and those in view after a scroll", () => {
    const items = Array.from({ length: 100_000 }, (_, i) => `row ${i}`);
    const { container, getByRole } = render(
      <VirtualList items={items} rowHeight={20} height={200} label="Rows" itemKey={(s) => s} renderRow={(s) => s} />,
    );
    const drawn = () => [...container.querySelectorAll("li")].map((li) => li.textContent);
    expect(drawn().length).toBeLessThan(30);
    expect(drawn()[0]).toBe("row 0");
    const region = getByRole("region", { name: "Rows" });
    region.scrollTop = 50_000 * 20;
    fireEvent.scroll(region);
    expect(drawn()).toContain("row 50000");
    expect(drawn()).not.toContain("row 0");
    expect(drawn().length).toBeLessThan(30);
  });
});

describe("the findings of a scan of 100,000 pairs", () => {
  afterEach(() => {
    cleanup();
    delete window.__QZ_SHELL__;
  });

  const finding = (i: number): ReviewFinding => ({
    item: {
      id: `cluster:exact_duplicate:${i}`,
      run_id: "volume:v",
      node_or_cluster_id: String(i),
      reason: "PolicyEscalation",
      competing_hypotheses: [],
      recommended_human_question: "Which copy should remain canonical?",
      associated_bundle: "b",
      risk_band: "Low",
      candidate_actions_blocked: [],
      created_at: "2026-01-01T00:00:00Z",
      resolved: false,
      resolution: null,
    },
    kind: i % 10 === 0 ? "PerceptualDuplicate" : "ExactDuplicate",
    member_paths: [`/home/user/photos/2024/trip/IMG_${i}.jpg`, `/home/user/backup/photos/2024/trip/IMG_${i}.jpg`],
    actionable_paths: [`/home/user/backup/photos/2024/trip/IMG_${i}.jpg`],
    canonical_path: `/home/user/photos/2024/trip/IMG_${i}.jpg`,
    recoverable_bytes: 1000,
    contains_sacred: false,
  });

  it("are counted from the totals and read a page at a time as rows come into view", async () => {
    const findings = Array.from({ length: 100_000 }, (_, i) => finding(i));
    const asked: number[] = [];
    window.__QZ_SHELL__ = {
      invoke: (command: string, args: { request: { offset?: number; limit: number; media?: string } }) => {
        if (command !== "get_findings_page") return Promise.reject(new Error(`unexpected ${command}`));
        const { offset = 0, limit } = args.request;
        asked.push(offset);
        return Promise.resolve({
          findings: findings.slice(offset, offset + limit),
          offset,
          total: findings.length,
          remaining_findings: findings.length,
          decision_count: 0,
          totals: {
            recoverable_bytes: 100_000_000,
            sacred: 0,
            kinds: [
              { kind: "ExactDuplicate", findings: 90_000 },
              { kind: "PerceptualDuplicate", findings: 10_000 },
              { kind: "MigrationArtifact", findings: 0 },
              { kind: "BackupArtifact", findings: 0 },
            ],
            video: 0,
            images: 100_000,
            other: 0,
          },
          stats: { file_nodes: 200_000, dir_nodes: 0, clusters: 100_000, edges: 0 },
        });
      },
    };
    render(<FindingsScreen dbPath="/scan/graph.sqlite" onGoHome={() => undefined} />);
    const list = await screen.findByRole("region", { name: "Every finding in the queue" });
    const rows = () => [...list.querySelectorAll("li")];
    expect(rows().length).toBeLessThan(40);
    expect(rows()[0].getAttribute("aria-setsize")).toBe("100000");
    expect(screen.getByText("Showing 6 of 100000 findings")).toBeTruthy();
    const tiles = [...document.querySelectorAll(".tile")].map((t) => t.textContent);
    expect(tiles).toContain("Exact90000findings in queue");
    expect(tiles).toContain("Perceptual10000findings in queue");
    expect(asked).toEqual([0]);

    // Half-way down: only the pages under the rows drawn are read (the rows
    // drawn above the view begin in the page before).
    list.scrollTop = 50_000 * 56;
    fireEvent.scroll(list);
    await screen.findByTitle("/home/user/photos/2024/trip/IMG_50000.jpg");
    expect(asked).toEqual([0, 49_950, 50_000]);
    expect(rows().length).toBeLessThan(40);
  });
});
