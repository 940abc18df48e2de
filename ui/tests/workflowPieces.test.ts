import { describe, expect, it } from "vitest";
import { afterSkip, currentFinding } from "../src/features/decide/skipQueue";
import type { ReviewFinding } from "../src/lib/commands";
import { freeJournalName, journalName } from "../src/lib/journal";
import { visibleControls } from "../src/lib/paths";

const finding = (id: string) => ({ item: { id } }) as unknown as ReviewFinding;

describe("Skip moves on through the queue", () => {
  const queue = ["a", "b", "c"].map(finding);
  it("passes over skipped findings, then cycles through them in skip order", () => {
    let skipped: string[] = [];
    const shown: string[] = [];
    for (let press = 0; press < 6; press++) {
      const current = currentFinding(queue, skipped)!;
      shown.push(current.item.id);
      skipped = afterSkip(skipped, current.item.id);
    }
    expect(shown).toEqual(["a", "b", "c", "a", "b", "c"]);
  });
  it.each([
    ["empty queue", [], [], null],
    ["nothing skipped", ["a", "b"], [], "a"],
    ["a skipped id no longer open", ["b"], ["a"], "b"],
    ["only skipped ones, oldest skip first", ["a", "b"], ["b", "a"], "b"],
  ])("%s", (_name, ids, skipped, expected) => {
    expect(currentFinding(ids.map(finding), skipped)?.item.id ?? null).toBe(expected);
  });
});

describe("journal names", () => {
  it("keeps the first run's name and numbers the later runs", () => {
    expect(journalName("p1", 1)).toBe("journal-p1.json");
    expect(journalName("p1", 2)).toBe("journal-p1-2.json");
    expect(freeJournalName("p1", new Set())).toBe("journal-p1.json");
    expect(freeJournalName("p1", new Set(["journal-p1.json", "journal-p1.receipts.jsonl"]))).toBe("journal-p1-2.json");
    expect(freeJournalName("p1", new Set(["journal-p1.json", "journal-p1-2.json", "journal-p2.json"]))).toBe(
      "journal-p1-3.json",
    );
  });
});

describe("visibleControls", () => {
  it.each([
    ["plain", "/a/b.pdf", "/a/b.pdf"],
    ["right-to-left override", "invoice\u202Efdp.exe", "invoice<U+202E>fdp.exe"],
    ["every embedding and override", "\u202A\u202B\u202C\u202D\u202E", "<U+202A><U+202B><U+202C><U+202D><U+202E>"],
    ["isolates", "a\u2066b\u2067c\u2068d\u2069", "a<U+2066>b<U+2067>c<U+2068>d<U+2069>"],
    ["marks outside the ranges stay", "a\u200Fb\u2065", "a\u200Fb\u2065"],
    ["right-to-left letters stay", "שלום.txt", "שלום.txt"],
  ])("%s", (_name, text, shown) => expect(visibleControls(text)).toBe(shown));
});
