// Decide shows the images it asks about: every member card of exact and
// near-duplicate photos gets its thumbnail from the host, a phone photo
// stored on its side stands upright, and the thumbnail route refuses
// everything outside the findings handed to the page, unopened.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, test } from "node:test";
import { turnedClockwise } from "./fixtures.mjs";
import { freshPageForEachTest } from "./host.mjs";
import { dismissTour } from "./screens.mjs";

const work = mkdtempSync(join(tmpdir(), "zorvin-thumbs-"));
after(() => rmSync(work, { recursive: true, force: true }));

let host;
let page;
freshPageForEachTest((h, p) => {
  host = h;
  page = p;
});

// A picture drawn by the browser itself and encoded there.
async function drawn(width, height, type, paint) {
  const base64 = await page.evaluate(
    async ([w, h, t, source]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      new Function("g", "w", "h", source)(canvas.getContext("2d"), w, h);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, t, 0.92));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = "";
      for (const b of bytes) text += String.fromCharCode(b);
      return btoa(text);
    },
    [width, height, type, paint],
  );
  return Buffer.from(base64, "base64");
}

// A BMP header claiming 32768 × 32768 pixels: over the decoders' limits.
function hugeBmp() {
  const bmp = Buffer.alloc(58);
  bmp.write("BM", 0, "latin1");
  bmp.writeUInt32LE(58, 2);
  bmp.writeUInt32LE(54, 10);
  bmp.writeUInt32LE(40, 14);
  bmp.writeInt32LE(32768, 18);
  bmp.writeInt32LE(32768, 22);
  bmp.writeUInt16LE(1, 26);
  bmp.writeUInt16LE(24, 28);
  return bmp;
}

function put(root, rel, bytes) {
  const path = join(root, rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  return path;
}

const GRADIENT = `
  const fill = g.createLinearGradient(0, 0, w, h);
  fill.addColorStop(0, "#203060"); fill.addColorStop(1, "#f0c040");
  g.fillStyle = fill; g.fillRect(0, 0, w, h);
  g.fillStyle = "#ffffff"; g.fillRect(w * 0.6, h * 0.2, w * 0.25, h * 0.25);`;
// Red on the left, blue on the right: turned clockwise, red is on top.
const HALVES = `g.fillStyle = "#ff0000"; g.fillRect(0, 0, w / 2, h); g.fillStyle = "#0000ff"; g.fillRect(w / 2, 0, w / 2, h);`;
const NOISE = `for (let i = 0; i < 400; i++) { g.fillStyle = "hsl(" + (i * 37) % 360 + ",80%,50%)"; g.fillRect((i * 53) % w, (i * 29) % h, 17, 11); }`;

const thumbnailStatus = (path) =>
  page.evaluate(async (address) => (await fetch(address)).status, `/__qz/thumbnail/${encodeURIComponent(path)}`);
// The test host's HTTP server answers some spellings (dot segments, NUL) with
// 400 itself before the route sees them; the window's scheme hands every one
// to the route, whose own refusal is 404.
const assertRefused = (status) => assert.ok(status === 404 || status === 400, `refused, not ${status}`);
const rawStatus = (address) => page.evaluate(async (a) => (await fetch(a)).status, address);

test("Decide shows every member's thumbnail, upright, and the route serves nothing else", async () => {
  await dismissTour(page);
  const root = join(work, "tree");
  const sunsetJpeg = await drawn(1200, 800, "image/jpeg", GRADIENT);
  const sunsetPng = await drawn(1200, 800, "image/png", GRADIENT);
  const turned = turnedClockwise(await drawn(600, 300, "image/jpeg", HALVES));
  const jpg = put(root, "Photos/sunset.jpg", sunsetJpeg);
  put(root, "Backup/sunset.jpg", sunsetJpeg);
  put(root, "Edits/sunset.png", sunsetPng);
  const phone = put(root, "Phone/turned.jpg", turned);
  const phoneCopy = put(root, "Backup/turned.jpg", turned);
  const notes = put(root, "Docs/notes.txt", Buffer.alloc(50 * 1024, "n"));
  put(root, "Old/notes.txt", Buffer.alloc(50 * 1024, "n"));
  const huge = put(root, "Huge/huge.bmp", hugeBmp());
  put(root, "Huge/again/huge.bmp", hugeBmp());
  const unique = put(root, "Photos/unique.png", await drawn(300, 200, "image/png", NOISE));
  const outside = put(work, "outside/elsewhere.jpg", sunsetJpeg);

  // Before any findings are read, nothing at all is served.
  assert.equal(await thumbnailStatus(jpg), 404);

  await page.getByText("More options").click();
  await page.getByRole("group", { name: "Scan goal" }).getByRole("button", { name: "Duplicates (Full hash)" }).click();
  await host.queueDialogAnswer(page, root);
  await page.getByRole("button", { name: "Choose a folder…", exact: true }).click();
  await page.getByRole("heading", { name: "Folders & duplicates", level: 1 }).waitFor();
  await page.getByRole("button", { name: "Review duplicates", exact: true }).click();
  await page.getByRole("heading", { name: "Keep or quarantine?", level: 1 }).waitFor();

  const seen = new Map(); // path -> { width, height, sized }
  let turnedPixels = null;
  let failedHuge = false;
  let perceptual = false;
  for (let round = 0; round < 10; round++) {
    const clear = page.getByText("Review queue clear");
    const heading = page.locator(".member-card").first();
    await Promise.race([clear.waitFor(), heading.waitFor()]);
    if (await clear.count()) break;
    const kind = await page.getByRole("heading", { level: 3 }).filter({ hasText: /Duplicate|Artifact/ }).first().textContent();
    // Every card with an image shows it or says it cannot.
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".member-card")].every(
        (card) =>
          card.querySelector(".thumbnail-placeholder") ||
          (card.querySelector("img")?.complete && card.querySelector("img").naturalWidth > 0),
      ),
    );
    if (kind?.includes("PerceptualDuplicate")) {
      perceptual = true;
      await page.waitForFunction(
        () => [...document.querySelectorAll(".member-card")].every((card) => card.querySelector(".pixel-size")),
      );
    }
    const cards = await page.evaluate(() =>
      [...document.querySelectorAll(".member-card")].map((card) => {
        const img = card.querySelector("img");
        return {
          path: card.querySelector(".mono").textContent,
          width: img?.naturalWidth ?? 0,
          height: img?.naturalHeight ?? 0,
          placeholder: card.querySelector(".thumbnail-placeholder")?.textContent ?? null,
          size: card.querySelector(".pixel-size")?.textContent ?? null,
        };
      }),
    );
    for (const card of cards) {
      seen.set(card.path, card);
      if (card.path.endsWith("huge.bmp")) {
        assert.equal(card.placeholder, "Thumbnail unavailable for this format");
        failedHuge = true;
      }
      if (card.path.endsWith(".txt")) assert.equal(card.placeholder, "Thumbnail unavailable for this format");
      // The image's own size, upright: the phone photo is taller than wide.
      if (kind?.includes("PerceptualDuplicate"))
        assert.equal(card.size, card.path.includes("turned") ? "300 × 600 px" : "1200 × 800 px", card.path);
    }
    if (cards.some((card) => card.path === phone)) {
      // The picture's own pixels: red above blue once turned.
      turnedPixels = await page.evaluate((path) => {
        const img = [...document.querySelectorAll(".member-card")]
          .find((card) => card.querySelector(".mono").textContent === path)
          .querySelector("img");
        const canvas = document.createElement("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const g = canvas.getContext("2d");
        g.drawImage(img, 0, 0);
        const top = g.getImageData(canvas.width / 2, 5, 1, 1).data;
        const bottom = g.getImageData(canvas.width / 2, canvas.height - 5, 1, 1).data;
        return { width: img.naturalWidth, height: img.naturalHeight, top: [...top], bottom: [...bottom] };
      }, phone);
    }
    await page.keyboard.press("k");
    await page.getByText(/^Keep recorded for /).waitFor();
    await page.locator(".decision-option:enabled").first().or(page.getByText("Review queue clear")).first().waitFor();
  }

  for (const path of [jpg, phone, phoneCopy, join(root, "Backup/sunset.jpg")]) {
    const card = seen.get(path);
    assert.ok(card, `a card for ${path}`);
    assert.ok(card.width > 0, `${path} shows its thumbnail`);
  }
  assert.ok(perceptual, "the near duplicates form a finding of their own");
  assert.ok(seen.get(join(root, "Edits/sunset.png"))?.width > 0);
  assert.ok(failedHuge, "the oversized image was asked about and shown as unavailable");
  assert.ok(turnedPixels, "the turned photo was shown");
  assert.deepEqual([turnedPixels.width, turnedPixels.height], [160, 320], "stands upright");
  assert.ok(turnedPixels.top[0] > 200 && turnedPixels.top[2] < 60, `red on top: ${turnedPixels.top}`);
  assert.ok(turnedPixels.bottom[2] > 200 && turnedPixels.bottom[0] < 60, `blue below: ${turnedPixels.bottom}`);

  // Refused, unopened: outside the findings, other spellings, a non-image
  // member, and a link planted at a member's path after the findings were read.
  assert.equal(await thumbnailStatus(jpg), 200);
  assert.equal(await thumbnailStatus(unique), 404);
  assert.equal(await thumbnailStatus(outside), 404);
  assert.equal(await thumbnailStatus(notes), 404);
  assertRefused(await thumbnailStatus(`${root}/Photos/../Photos/sunset.jpg`));
  assertRefused(await thumbnailStatus(`${root}/Photos/./sunset.jpg`));
  assertRefused(await thumbnailStatus(jpg.replace("/Photos/", "//Photos/")));
  assertRefused(await rawStatus(`/__qz/thumbnail/..%2F..%2F..${encodeURIComponent(jpg)}`));
  assertRefused(await rawStatus(`/__qz/thumbnail${jpg}`));
  assertRefused(await rawStatus(`/__qz/thumbnail/${encodeURIComponent(jpg)}?x=1`));
  assertRefused(await rawStatus(`/__qz/thumbnail/${encodeURIComponent(jpg)}%00.jpg`));
  unlinkSync(phoneCopy);
  symlinkSync(outside, phoneCopy);
  assert.equal(await thumbnailStatus(phoneCopy), 404);
  // The oversized image is a failure of its own, and the page keeps answering.
  assert.equal(await thumbnailStatus(huge), 415);
  assert.equal(await page.evaluate(() => 1 + 1), 2);
});
