// The main road through the test host with the real dispatcher: a folder picked
// in the dialog, a real scan, findings, decisions, the quarantine plan, its run
// with a real signing key, the undo, and History; the files checked on disk at
// every step. The same road on a folder chosen through a link, with the data
// folder behind one, confirmed by keyboard. Then the roads that must stop: a
// second scan of the same root, a missing key file, a scan cancelled half-way,
// and the page without the shell.
import assert from "node:assert/strict";
import { existsSync, readdirSync, renameSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { digestsOf, writeDuplicateTree, writeLargeImages } from "./fixtures.mjs";
import { freshPageForEachTest, scratchWithSigningKey, startHost } from "./host.mjs";
import {
  checkScreen,
  confirmByKeyboard,
  dismissTour as dismissTourOf,
  focusStaysAndTabReachesControl,
  pressByKeyboard,
} from "./screens.mjs";

// The test host inherits this environment, so the executor finds this key.
const { work, keyFile } = scratchWithSigningKey("zorvin-road-");

let host;
let page;
freshPageForEachTest((h, p) => {
  host = h;
  page = p;
});

const dismissTour = () => dismissTourOf(page);
const check = (name) => checkScreen(page, `main-road-${name}`);

const heading = (name) => page.getByRole("heading", { name, level: 1 }).waitFor();
const button = (name) => page.getByRole("button", { name, exact: true });
const banner = (title) => page.getByRole("status").filter({ hasText: title });

// The scan screen shows "Scan complete" for less than half a second before
// Findings opens by itself; a loaded machine can miss so short a window by
// polling, so the page itself notes every status banner that appears.
async function noteBanners() {
  await page.evaluate(() => {
    window.seenBanners = new Set();
    const note = () =>
      document.querySelectorAll('[role="status"]').forEach((banner) => window.seenBanners.add(banner.textContent));
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}
const sawBanner = (title) => page.evaluate((t) => [...window.seenBanners].some((text) => text.includes(t)), title);

async function scanFolder(root, goal) {
  if (goal) {
    await page.getByText("More options").click();
    await page.getByRole("group", { name: "Scan goal" }).getByRole("button", { name: goal }).click();
  }
  await host.queueDialogAnswer(page, root);
  await button("Choose a folder…").click();
}

test("the whole main road: scan, decide, plan, run, undo, history", async () => {
  await dismissTour();
  const root = join(work, "tree");
  const files = writeDuplicateTree(root);
  const before = digestsOf(root, files);
  await check("home");

  await noteBanners();
  await scanFolder(root, "Duplicates (Full hash)");
  await heading("Looking through files…");

  // Findings opens by itself shortly after the scan completed.
  await page.getByRole("heading", { name: "Folders & duplicates", level: 1 }).waitFor();
  assert.equal(await sawBanner("Scan complete"), true);
  await page.getByText("Duplicates & review items").waitFor();
  await page.getByText("Scan metrics").waitFor();
  await check("findings");
  // The run folder sits under "scans" in the data directory, named after the root.
  const scans = readdirSync(join(host.dataDir, "scans"));
  assert.equal(scans.length, 1);
  assert.match(scans[0], /^[a-z0-9-]*zorvin-road-[a-z0-9]+-tree-[0-9a-f]{8}$/);

  await button("Review duplicates").click();
  await heading("Keep or quarantine?");
  await page.getByText("Remaining").waitFor();
  await check("decide");
  assert.equal(await button("Build plan →").count(), 0, "no plan offer before any decision");
  await page.getByRole("button", { name: /Quarantine copies/ }).click();
  await banner("Decision recorded").waitFor();
  await page.getByText(/^Quarantine recorded for .*\. 1 findings remain\.$/).waitFor();
  await page.getByRole("button", { name: /Quarantine copies/ }).and(page.locator(":enabled")).waitFor();
  await page.keyboard.press("q");
  await page.getByText(/^Quarantine recorded for .*\. 0 findings remain\.$/).waitFor();
  await banner("Review queue clear").waitFor();

  await button("Build plan →").click();
  await heading("What will move");
  await page.getByText("2 exact moves").waitFor();
  await check("plan");
  assert.deepEqual(digestsOf(root, files), before, "nothing moves before the run");

  await button("Run plan").click();
  await heading("Confirm and run");
  await page.getByText(/^I understand this moves files to quarantine \[plan:[0-9a-f]{16}\]$/).waitFor();
  await check("run");

  // Without its key file the run stops before anything moves or any journal is written.
  const journals = join(host.dataDir, "journals");
  renameSync(keyFile, `${keyFile}.away`);
  await button("Approve and Execute").click();
  await page.getByText("Execute did not finish").waitFor();
  await page.getByText(/receipt signer unavailable: /).waitFor();
  renameSync(`${keyFile}.away`, keyFile);
  assert.deepEqual(digestsOf(root, files), before);
  assert.deepEqual(readdirSync(journals), []);

  await button("Approve and Execute").click();
  await page.getByText("here is your receipt").waitFor();
  await check("run-done");
  const after = digestsOf(root, files);
  const moved = Object.keys(files).filter((rel) => after[rel] === null);
  assert.equal(moved.length, 2, "one copy of each group went to quarantine");
  for (const rel of Object.keys(files)) if (after[rel] !== null) assert.equal(after[rel], before[rel], rel);
  const quarantine = join(root, ".quillmoor-quarantine");
  assert.equal(existsSync(quarantine), true);
  const journal = readdirSync(journals).find((n) => n.endsWith(".json"));
  assert.match(journal, /^journal-.+\.json$/);

  // The undo asks twice; a double click falls inside the first 400 ms and does nothing.
  await button("Undo Everything").dblclick();
  assert.equal(await button("Confirm undo").isDisabled(), true);
  assert.equal(digestsOf(root, files)[moved[0]], null);
  await page.getByText(/^Undo attempts to restore all 2 journaled operations recorded in journal-/).waitFor();
  await page.waitForTimeout(450);
  await button("Confirm undo").click();
  await page.getByText("Hash verified").waitFor();
  await check("run-undone");
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");

  await page.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name: "History" }).click();
  await heading("Past runs");
  await page.getByRole("cell", { name: new RegExp(journal.replace(/[.]/g, "\\.")) }).waitFor();
  await button("Journal").click();
  await page.getByText(`Journal: ${journal}`).waitFor();
  assert.equal(await page.getByText("RolledBack").count(), 2);
  await check("history");
});

test("the whole road on a folder chosen through a link, with the data folder behind one too", async () => {
  const linked = await startHost({ dataBehindLink: true });
  const shared = page;
  try {
    page = await linked.context.newPage();
    await page.goto(linked.url);
    await dismissTour();
    const disk = join(work, "linked-disk");
    const root = join(disk, "tree");
    const files = writeDuplicateTree(root);
    const before = digestsOf(root, files);
    symlinkSync(disk, join(work, "linked"));
    const chosen = join(work, "linked", "tree");

    await page.getByText("More options").click();
    await page.getByRole("group", { name: "Scan goal" }).getByRole("button", { name: "Duplicates (Full hash)" }).click();
    await linked.queueDialogAnswer(page, chosen);
    await button("Choose a folder…").click();
    await page.getByRole("heading", { name: "Folders & duplicates", level: 1 }).waitFor();
    await button("Review duplicates").click();
    await page.getByRole("button", { name: /Quarantine copies/ }).click();
    await page.getByText(/1 findings remain\.$/).waitFor();
    await page.getByRole("button", { name: /Quarantine copies/ }).and(page.locator(":enabled")).waitFor();
    await page.keyboard.press("q");
    await banner("Review queue clear").waitFor();

    await button("Build plan →").click();
    await page.getByText("2 exact moves").waitFor();
    // Every target lies in the folder the scan walked, none behind the typed link.
    // A long path is shortened on screen; its title holds it whole.
    const targets = await page
      .locator("p.mono", { hasText: /^Target / })
      .locator("bdi")
      .evaluateAll((shown) => shown.map((b) => b.title));
    assert.equal(targets.length, 2);
    for (const t of targets) assert.ok(t.startsWith(`${root}/.quillmoor-quarantine/`), t);

    await button("Run plan").click();
    await pressByKeyboard(button("Approve and Execute"));
    await page.getByText("here is your receipt").waitFor();
    await focusStaysAndTabReachesControl(page, "a run");
    const after = digestsOf(root, files);
    assert.equal(Object.values(after).filter((d) => d === null).length, 2);
    const journals = readdirSync(join(linked.dataDir, "journals")).filter((n) => n.endsWith(".json"));
    assert.equal(journals.length, 1);

    await button("Done").click();
    await heading("Past runs");
    await page.getByText(`Journal: ${journals[0]}`).waitFor();
    await confirmByKeyboard(page, "Roll back", "Confirm rollback");
    await banner("Rollback complete").waitFor();
    await focusStaysAndTabReachesControl(page, "a rollback");
    assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");
    await check("linked-history");
  } finally {
    await page.close();
    page = shared;
    await linked.stop();
  }
});

test("a second scan of the same root is refused, and a scan cancelled half-way leaves no report", async () => {
  await dismissTour();
  const root = join(work, "big");
  // Enough work that the full scan is still running when the second start
  // arrives and when Cancel is pressed.
  writeLargeImages(root, 120);
  await scanFolder(root, "Duplicates (Full hash)");
  await heading("Looking through files…");
  await page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name: "Home" }).click();
  await scanFolder(root);
  await banner("Couldn’t start").waitFor();
  await page.getByText(/Quillmoor Zorvin command "start_scan" failed: .*already/).waitFor();
  await check("home-refused");

  await page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name: "1 Scan" }).click();
  await heading("Looking through files…");
  // The files counted and the meter are one number, read from one record.
  const live = await page.waitForFunction(() => {
    const meter = /^(\d+)\/(\d+) \(/.exec(document.querySelector(".progress-meter-header span:last-child")?.textContent ?? "");
    const tile = [...document.querySelectorAll('[aria-label="Live scan findings"] .tile')].find((t) =>
      t.textContent.startsWith("Files scanned"),
    );
    return meter && Number(meter[1]) > 0 && { meter: meter[1], tile: tile?.querySelector(".tile-value")?.textContent };
  });
  const { meter, tile } = await live.jsonValue();
  assert.equal(tile.replaceAll(",", ""), meter, "Files scanned and the meter agree");
  await button("Cancel").click();
  await banner("Scan cancelled").waitFor();
  await page.getByText("Cancelled before results were ready.").waitFor();
  await banner("Partial results").waitFor();
  await check("scan-cancelled");
  const [folder] = readdirSync(join(host.dataDir, "scans"));
  for (const run of readdirSync(join(host.dataDir, "scans", folder))) {
    assert.equal(existsSync(join(host.dataDir, "scans", folder, run, "report.json")), false);
  }
  await button("Back to Home").first().click();
  await heading("Choose a folder to look at.");
});

test("without the shell every screen stays empty and nothing is sent", async () => {
  const preview = await host.context.newPage();
  await preview.route("**/__qz/bridge.js", (route) => route.fulfill({ status: 404, body: "" }));
  await preview.goto(host.url);
  await preview.getByText("Browser preview").waitFor();
  await preview.getByRole("heading", { name: "Choose a folder to look at.", level: 1 }).waitFor();
  assert.equal(await preview.getByRole("button", { name: "Choose a folder…" }).isDisabled(), true);
  assert.equal(await preview.locator(".shelf-table").count(), 0);
  await preview.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name: "History" }).click();
  await preview.getByText("No execution journals found.").waitFor();
  await preview.close();
});
