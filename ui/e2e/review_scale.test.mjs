// Review at scale through the test host with the real dispatcher, keyboard
// only: the findings as one long list drawn a screenful at a time; a bulk
// answer by folder on a library copied into Backup (with groups wholly inside
// Backup and groups of three); taking back a bulk and a single answer; twenty
// keys pressed 50 ms apart, every one answered in order; a plan of many moves
// read a page at a time and run by its id; and the Stop of an
// execution and of a rollback from History, each with its progress.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { digestsOf } from "./fixtures.mjs";
import { freshPageForEachTest, scratchWithSigningKey } from "./host.mjs";
import { checkScreen, dismissTour as dismissTourOf } from "./screens.mjs";

const { work } = scratchWithSigningKey("zorvin-review-scale-");
// The host inherits it: every entry a run settles takes at least 2 ms, so a
// run of 800 lasts long enough on any machine for its progress to be seen
// and its Stop pressed half-way.
process.env.ZORVIN_TEST_RUN_PACE_MS = "2";

let host;
let page;
freshPageForEachTest((h, p) => {
  host = h;
  page = p;
});

const PAIRS = 240;
const THREES = 30;
const INSIDE = 20;

// Each file's bytes are its own name repeated: copies share a name.
function writeLibrary(root) {
  const files = {};
  const put = (rel, name, size) => {
    const bytes = Buffer.alloc(size, name);
    const path = join(root, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, bytes);
    files[rel] = createHash("sha256").update(bytes).digest("hex");
  };
  for (let i = 0; i < PAIRS; i++) {
    put(`Photos/IMG_${i}.jpg.bin`, `pair-${i}`, 2000 + i);
    put(`Backup/Photos/IMG_${i}.jpg.bin`, `pair-${i}`, 2000 + i);
  }
  for (let i = 0; i < THREES; i++) {
    put(`Photos/three-${i}.bin`, `three-${i}`, 3000 + i);
    put(`Backup/three-${i}.bin`, `three-${i}`, 3000 + i);
    put(`Backup/Old/three-${i}.bin`, `three-${i}`, 3000 + i);
  }
  for (let i = 0; i < INSIDE; i++) {
    put(`Backup/A/inside-${i}.bin`, `inside-${i}`, 4000 + i);
    put(`Backup/B/inside-${i}.bin`, `inside-${i}`, 4000 + i);
  }
  return files;
}

const button = (name) => page.getByRole("button", { name, exact: true });
const metric = (label) => page.locator(".metric-card").filter({ hasText: label }).locator(".metric-card-value");

async function waitForMetric(label, value) {
  await page.waitForFunction(
    ([l, v]) =>
      [...document.querySelectorAll(".metric-card")].some(
        (card) => card.textContent.includes(l) && card.querySelector(".metric-card-value")?.textContent === v,
      ),
    [label, value],
  );
}

// `prepare` runs in the page once it is loaded for the last time before the scan.
async function scanIntoFindings(root, prepare = () => undefined) {
  await dismissTourOf(page);
  await page.evaluate(prepare);
  await page.getByText("More options").click();
  await page.getByRole("group", { name: "Scan goal" }).getByRole("button", { name: "Duplicates (Full hash)" }).click();
  await host.queueDialogAnswer(page, root);
  await button("Choose a folder…").click();
  await page.getByRole("heading", { name: "Folders & duplicates", level: 1 }).waitFor();
}

/** Decide's bulk answer: every finding with a copy in `root`/Backup, `findings` of them, quarantined there. */
async function answerBackup(root, findings) {
  await page.keyboard.press("b");
  await page.getByLabel("Folder").fill(join(root, "Backup"));
  await page.keyboard.press("Enter");
  await button(`Apply to ${findings} findings`).waitFor();
  await page.keyboard.press("Enter");
}

async function scanIntoDecide(root) {
  await scanIntoFindings(root);
  await button("Review duplicates").click();
  await page.getByRole("heading", { name: "Keep or quarantine?" }).waitFor();
  await page.getByText("Remaining").waitFor();
}

test("the findings of a scan are one list that draws only the rows in view, paths cut in the middle", async () => {
  // A deep root, so every path is longer than a row shows.
  const root = join(work, "a-rather-long-folder-name-for-a-photo-library", "imported-from-the-old-laptop");
  writeLibrary(root);
  // Every page of findings asked for, by its media filter and offset.
  await scanIntoFindings(root, () => {
    window.__pages = [];
    const send = window.fetch.bind(window);
    window.fetch = (url, init) => {
      const { cmd, args } = url === "/__qz/ipc" ? JSON.parse(init.body) : {};
      if (cmd === "get_findings_page") window.__pages.push(`${args.request.media}@${args.request.offset}`);
      return send(url, init);
    };
  });
  const open = PAIRS + THREES + INSIDE;
  const list = page.getByRole("region", { name: "Every finding in the queue" });
  await list.waitFor();
  const asked = () => page.evaluate(() => window.__pages);
  assert.deepEqual(await asked(), ["all@0"], "the screen opens on one page");
  const rows = list.locator("li");
  const drawn = await rows.count();
  assert.ok(drawn > 6 && drawn < open / 4, `${drawn} of ${open} rows drawn`);
  assert.equal(await rows.first().getAttribute("aria-setsize"), String(open));
  // One line a row: a long path loses its middle, the whole path is its title.
  const path = rows.first().locator(".middle-path");
  assert.match(await path.textContent(), /…/);
  assert.ok((await path.getAttribute("title")).startsWith(root));
  const heights = await rows.evaluateAll((items) => items.map((li) => li.getBoundingClientRect().height));
  assert.ok(heights.every((h) => h === heights[0]), "no row wraps onto a second line");
  // By keyboard to the end: the last finding is drawn, the first no longer.
  await list.focus();
  await page.keyboard.press("End");
  await page.waitForFunction(
    (n) => !!document.querySelector(`[aria-label="Every finding in the queue"] li[aria-posinset="${n}"]`),
    open,
  );
  assert.equal(await list.locator('li[aria-posinset="1"]').count(), 0);
  assert.ok((await rows.count()) < open / 4);
  // Its row is read with the last page alone, not those scrolled past.
  await list.locator(`li[aria-posinset="${open}"] .middle-path`).waitFor();
  assert.deepEqual(await asked(), ["all@0", "all@250"]);
  await checkScreen(page, "review-scale-findings-list");

  // The media filter is the queue's: no copy here is a picture or a video.
  const chips = page.getByRole("group", { name: "Media filter" });
  await chips.getByRole("button", { name: "Video", exact: true }).click();
  await page.getByText("No findings match this media filter.").waitFor();
  await chips.getByRole("button", { name: "Other", exact: true }).click();
  await page.getByText(`Showing 6 of ${open} findings`).waitFor();
  assert.deepEqual((await asked()).slice(2), ["video@0", "other@0"]);
});

test("a bulk answer by folder: preview, apply, plan, and taking it back", async () => {
  const root = join(work, "library");
  const files = writeLibrary(root);
  const before = digestsOf(root, files);
  await scanIntoDecide(root);
  const open = PAIRS + THREES + INSIDE;
  await waitForMetric("Remaining", String(open));

  await page.keyboard.press("b");
  const folder = page.getByLabel("Folder");
  await folder.waitFor();
  await folder.fill(join(root, "Backup"));
  await page.keyboard.press("Enter");
  await page.getByText(new RegExp(`^${PAIRS + THREES} findings · ${PAIRS + 2 * THREES} files · .* to quarantine$`)).waitFor();
  await checkScreen(page, "review-scale-preview");
  assert.deepEqual(digestsOf(root, files), before, "a preview stores and moves nothing");
  // The preview moved the focus to Apply: Enter applies.
  await page.keyboard.press("Enter");
  await page.getByText(new RegExp(`^Quarantine recorded for ${PAIRS + THREES} findings \\(${PAIRS + 2 * THREES} files, .*\\)\\. ${INSIDE} findings remain\\.$`)).waitFor();
  await waitForMetric("Remaining", String(INSIDE));
  assert.equal(await metric("Resolved").textContent(), String(PAIRS + THREES));
  // What is left open is a group wholly inside Backup.
  await page.locator(".member-card").filter({ hasText: "/Backup/A/inside-" }).first().waitFor();

  // Taken back whole: every finding open again, nothing decided.
  await page.keyboard.press("Control+z");
  await page.getByText(`${PAIRS + THREES} findings back in the queue. ${open} findings remain.`).waitFor();
  await waitForMetric("Remaining", String(open));
  await waitForMetric("Resolved", "0");

  // Applied again, the plan holds exactly the copies inside Backup.
  await answerBackup(root, PAIRS + THREES);
  await waitForMetric("Remaining", String(INSIDE));
  await button("Build plan →").click();
  await page.getByRole("heading", { name: "What will move" }).waitFor();
  await page.getByText(`${PAIRS + 2 * THREES} exact moves`).waitFor();
  assert.deepEqual(digestsOf(root, files), before, "nothing moves before the run");
});

test("a plan of many moves opens on its first page, reads only the pages of the rows it stops at, and runs whole by its id", async () => {
  const root = join(work, "paged");
  const files = writeLibrary(root);
  const before = digestsOf(root, files);
  // Every call the page makes, by name, with the length of its body.
  await scanIntoFindings(root, () => {
    window.__calls = [];
    const send = window.fetch.bind(window);
    window.fetch = (url, init) => {
      if (url === "/__qz/ipc") {
        const { cmd, args } = JSON.parse(init.body);
        window.__calls.push({ cmd, offset: args.request?.offset, bytes: init.body.length, ids: args.request?.approval?.approved_action_ids });
      }
      return send(url, init);
    };
  });
  await button("Review duplicates").click();
  await page.getByText("Remaining").waitFor();
  await answerBackup(root, PAIRS + THREES);
  await waitForMetric("Remaining", String(INSIDE));
  const moves = PAIRS + 2 * THREES;
  const calls = async (...names) => (await page.evaluate(() => window.__calls)).filter((c) => names.includes(c.cmd));

  await button("Build plan →").click();
  await page.getByText(`${moves} exact moves`).waitFor();
  await page.getByRole("table", { name: "Moves by top folder" }).getByText(join(root, "Backup")).waitFor();
  assert.deepEqual((await calls("create_plan", "create_kept_plan", "get_plan_actions")).map((c) => c.cmd), ["create_kept_plan"]);
  // By keyboard to the end: the last move is read with the last page alone.
  for (const [label, open] of [["Planned moves", null], ["Moves of this run", "Run plan"]]) {
    if (open) await button(open).click();
    const list = page.getByRole("region", { name: label });
    await list.locator('li[aria-posinset="1"] .middle-path').first().waitFor();
    const asked = (await calls("get_plan_actions")).length;
    await list.focus();
    await page.keyboard.press("End");
    await list.locator(`li[aria-posinset="${moves}"] .middle-path`).first().waitFor();
    const pages = (await calls("get_plan_actions")).slice(asked).map((c) => c.offset);
    assert.deepEqual(pages, [Math.floor((moves - 1) / 50) * 50], `${label}: the pages read at the end`);
    assert.match(await list.locator(`li[aria-posinset="${moves}"] .middle-path`).first().getAttribute("title"), /\/Backup\//);
  }

  await button("Approve and Execute").click();
  await page.locator(".receipt-panel").waitFor();
  await waitForMetric("Succeeded", String(moves));
  const [run] = await calls("execute_plan", "execute_kept_plan");
  assert.equal(run.cmd, "execute_kept_plan");
  assert.deepEqual(run.ids, [], "the command layer names the actions approved");
  assert.ok(run.bytes < 4096, `the run is asked for in ${run.bytes} bytes`);
  const after = digestsOf(root, files);
  assert.equal(Object.keys(files).filter((rel) => after[rel] === null).length, moves);

  await button("Undo Everything").click();
  await page.waitForTimeout(450);
  await button("Confirm undo").click();
  await page.getByText("Hash verified").waitFor();
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");
});

test("twenty keys 50 ms apart are all answered, in order, and the last is taken back", async () => {
  const root = join(work, "keys");
  writeLibrary(root);
  await scanIntoDecide(root);
  const open = PAIRS + THREES + INSIDE;
  await waitForMetric("Remaining", String(open));
  const firstShown = await page.locator(".member-card").first().textContent();
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press(i % 5 === 4 ? "k" : "q");
    await page.waitForTimeout(50);
  }
  await page.getByText(new RegExp(`^Keep recorded for .*\\. ${open - 20} findings remain\\.$`)).waitFor();
  await waitForMetric("Remaining", String(open - 20));
  await waitForMetric("Resolved", "20");
  assert.notEqual(await page.locator(".member-card").first().textContent(), firstShown);

  // A single answer taken back: its finding is at the head again.
  const shownAfter = await page.locator(".member-card").first().textContent();
  await page.keyboard.press("Control+z");
  await page.getByText(`1 finding back in the queue. ${open - 19} findings remain.`).waitFor();
  await waitForMetric("Resolved", "19");
  assert.notEqual(await page.locator(".member-card").first().textContent(), shownAfter);
  await page.keyboard.press("q");
  await page.getByText(new RegExp(`^Quarantine recorded for .*\\. ${open - 20} findings remain\\.$`)).waitFor();
  await waitForMetric("Resolved", "20");
});

test("an execution shows its progress, stops half-way on Stop, and the undo brings every file back", async () => {
  const root = join(work, "stopped");
  const files = {};
  const moves = 800;
  for (let i = 0; i < moves; i++) {
    const bytes = Buffer.alloc(1500 + i, `stop-${i}`);
    for (const rel of [`Photos/${i}.bin`, `Backup/${i}.bin`]) {
      const path = join(root, rel);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, bytes);
      files[rel] = createHash("sha256").update(bytes).digest("hex");
    }
  }
  const before = digestsOf(root, files);
  await scanIntoDecide(root);
  await answerBackup(root, moves);
  await waitForMetric("Remaining", "0");
  await button("Build plan →").click();
  await page.getByText(`${moves} exact moves`).waitFor();
  // The moves by top folder stand above the list.
  await page.getByRole("table", { name: "Moves by top folder" }).getByText(join(root, "Backup")).waitFor();
  // In a window 1,200 pixels wide the list takes most of the width beside the
  // sidebar, and each row still says why the file moves.
  const list = page.getByRole("region", { name: "Planned moves" });
  const { width } = await list.boundingBox();
  assert.ok(width >= 600, `the planned moves are ${width} px wide`);
  assert.notEqual((await list.locator("li .line-cut").first().textContent()).trim(), "");
  await checkScreen(page, "review-scale-plan");
  await button("Run plan").click();
  await button("Approve and Execute").waitFor();
  await checkScreen(page, "review-scale-run");
  await button("Approve and Execute").click();

  // Progress from the core while the run goes: some entries done, not all.
  const caption = page.getByText(new RegExp(`^\\d+ of ${moves} entries · `));
  await page.waitForFunction(
    (total) => {
      const match = /^(\d+) of (\d+) entries/.exec(document.querySelector(".run-progress .muted")?.textContent ?? "");
      return !!match && Number(match[1]) > 0 && Number(match[1]) < total;
    },
    moves,
  );
  await caption.waitFor();
  await button("Stop").click();
  await page.getByText("Execute did not finish").waitFor();
  await page.getByText(/execution stopped on request after \d+ of \d+ actions/).waitFor();
  const after = digestsOf(root, files);
  const gone = Object.keys(files).filter((rel) => after[rel] === null).length;
  assert.ok(gone > 0 && gone < moves, `the run stopped half-way: ${gone} of ${moves} moved`);

  await button("Undo Everything").click();
  await page.waitForTimeout(450);
  await button("Confirm undo").click();
  await page.getByText("Hash verified").waitFor();
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");
});

test("a rollback from History shows its progress, stops on Stop after the file at hand, and rolling back again restores the rest", async () => {
  const root = join(work, "history-stop");
  const files = {};
  const moves = 800;
  for (let i = 0; i < moves; i++) {
    const bytes = Buffer.alloc(1500 + i, `undo-${i}`);
    for (const rel of [`Photos/${i}.bin`, `Backup/${i}.bin`]) {
      const path = join(root, rel);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, bytes);
      files[rel] = createHash("sha256").update(bytes).digest("hex");
    }
  }
  const before = digestsOf(root, files);
  await scanIntoDecide(root);
  await answerBackup(root, moves);
  await waitForMetric("Remaining", "0");
  await button("Build plan →").click();
  await button("Run plan").click();
  await button("Approve and Execute").click();
  await page.getByText("here is your receipt").waitFor();
  const quarantined = () => Object.values(digestsOf(root, files)).filter((d) => d === null).length;
  assert.equal(quarantined(), moves);

  await button("Done").click();
  const opened = page.getByText(/^Journal: journal-/);
  await opened.waitFor();
  // Earlier tests of this file ran plans too: this run's row is the open journal's.
  const row = page.getByRole("row").filter({ hasText: (await opened.textContent()).slice("Journal: ".length) });
  const rowButton = (name) => row.getByRole("button", { name, exact: true });
  // The journal's entries are one list drawn a screenful at a time.
  const entries = page.getByRole("region", { name: "Journal entries" });
  assert.equal(await entries.locator("li").first().getAttribute("aria-setsize"), String(moves));
  assert.ok((await entries.locator("li").count()) < moves / 8);
  await checkScreen(page, "review-scale-history");

  await rowButton("Roll back").click();
  await page.waitForTimeout(450);
  await rowButton("Confirm rollback").click();
  await page.getByText("Rolling back...").waitFor();
  // Progress from the core while the rollback goes: some entries done, not all.
  await page.waitForFunction(
    (total) => {
      const match = /^(\d+) of (\d+) entries · /.exec(document.querySelector(".run-progress .muted")?.textContent ?? "");
      return !!match && Number(match[2]) === total && Number(match[1]) > 0 && Number(match[1]) < total;
    },
    moves,
  );
  await button("Stop").click();
  await page.getByText("History action failed").waitFor();
  await page.getByText(/rollback stopped on request after \d+ of \d+ entries; roll back again to restore the rest/).waitFor();
  const left = quarantined();
  assert.ok(left > 0 && left < moves, `the rollback stopped half-way: ${moves - left} of ${moves} back`);
  const after = digestsOf(root, files);
  for (const [rel, digest] of Object.entries(after)) {
    if (digest !== null) assert.equal(digest, before[rel], `${rel} is back byte for byte`);
  }

  // Rolled back again: the rest comes back, what came back before is skipped.
  await rowButton("Roll back").click();
  await page.waitForTimeout(450);
  await rowButton("Confirm rollback").click();
  await page.getByText("Rollback complete").waitFor();
  await page.getByText(new RegExp(`^${left} restored, ${left} byte-verified, ${moves - left} skipped$`)).waitFor();
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");
});
