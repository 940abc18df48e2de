import { describe, expect, it } from "vitest";
import { fnv1a32Hex, scanFolderName, scanModeForGoal } from "../src/features/scan-setup/scanFolder";

describe("scan run folder names", () => {
  it.each([
    ["a home folder", "/Users/ann/Movies", "users-ann-movies-0560034a"],
    ["a volume with a blank", "/Volumes/Photo Archive", "volumes-photo-archive-a51e6f6c"],
    ["the file system root", "/", `scan-root-${fnv1a32Hex("/")}`],
    ["accents split into hyphens", "/Users/ann/Résumé Files", `users-ann-re-sume-files-${fnv1a32Hex("/Users/ann/Résumé Files")}`],
    ["nothing left of the text", "/日本/写真", `scan-root-${fnv1a32Hex("/日本/写真")}`],
  ])("%s", (_name, root, expected) => {
    expect(scanFolderName(root)).toBe(expected);
  });

  it("hashes UTF-16 code units of the text as received", () => {
    expect(fnv1a32Hex("abc")).toBe("1a47e90b");
    expect(fnv1a32Hex("")).toBe("811c9dc5");
    expect(scanFolderName("/")).toBe("scan-root-2a0c975e");
    // A character outside the basic plane counts as its two surrogates, not its UTF-8 bytes.
    expect(fnv1a32Hex("😀")).toBe(fnv1a32Hex("\ud83d\ude00"));
    expect(fnv1a32Hex("😀")).not.toBe(fnv1a32Hex("\u00f0\u009f\u0098\u0080"));
  });

  it("keeps roots apart that differ only in case or a trailing slash", () => {
    const [upper, lower] = [scanFolderName("/Data/Photos"), scanFolderName("/data/photos")];
    expect(upper.slice(0, -9)).toBe(lower.slice(0, -9));
    expect(upper).not.toBe(lower);
    expect(scanFolderName("/data/photos/")).not.toBe(lower);
    expect(scanFolderName("/data/photos/").slice(0, -9)).toBe("data-photos");
  });

  it("cuts a long slug at 48 characters without a trailing hyphen, hashing the whole path", () => {
    const root = `/${"a".repeat(47)}/bbbbbbbb`;
    const name = scanFolderName(root);
    expect(name).toBe(`${"a".repeat(47)}-${fnv1a32Hex(root)}`);
    expect(scanFolderName(`/${"a".repeat(47)}/cccc`)).not.toBe(name);
  });

  it.each([
    ["duplicates", "full"],
    ["space", "full"],
    ["sort", "quick"],
    [undefined, "quick"],
    ["anything", "quick"],
  ])("goal %s scans %s", (goal, mode) => {
    expect(scanModeForGoal(goal)).toBe(mode);
  });
});
