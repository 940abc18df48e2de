// @vitest-environment jsdom
import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { shortenMiddle } from "../src/components/MiddlePath";
import { movesByFolder, topFolder } from "../src/components/MoveSummary";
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
