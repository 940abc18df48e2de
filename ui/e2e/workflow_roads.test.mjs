// The roads through the window's workflow that once ended in a dead end, with
// the real dispatcher and real files: fresh plans from fresh decisions, two
// rounds of answers on one scan each run and undone (the focus kept on the
// screen after every confirm), a run the pre-flight refuses that leaves no
// History row, a run that moved only some files, runs of the same plan each
// with their own journal, keyboard-only confirmation, Skip through the whole
// queue, names with direction controls, History at every window width, and a
// slow scan whose counters move while screens that need its results stay shut.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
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
const { work } = scratchWithSigningKey("zorvin-workflow-");

let host;
let page;
freshPageForEachTest((h, p) => {
  host = h;
  page = p;
});

const check = (name) => checkScreen(page, `workflow-${name}`);
const heading = (name) => page.getByRole("heading", { name, level: 1 }).waitFor();
const button = (name) => page.getByRole("button", { name, exact: true });
const banner = (title) => page.getByRole("status").filter({ hasText: title });
const primary = (name) => page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name });
const secondary = (name) => page.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name });
const journalsFolder = () => join(host.dataDir, "journals");
const journalsOf = () => (existsSync(journalsFolder()) ? readdirSync(journalsFolder()) : []).filter((n) => n.endsWith(".json")).sort();

async function scanToFindings(root) {
  await dismissTourOf(page);
  await page.getByText("More options").click();
  await page.getByRole("group", { name: "Scan goal" }).getByRole("button", { name: "Duplicates (Full hash)" }).click();
  await host.queueDialogAnswer(page, root);
  await button("Choose a folder…").click();
  await page.getByRole("heading", { name: "Folders & duplicates", level: 1 }).waitFor();
  await page.getByText("Duplicates & review items").waitFor();
}

/** Answers the finding shown with the given key and waits until the next one can be answered. */
async function answer(key) {
  const shownBefore = await page.evaluate(() => window.decisionsSeen ?? 0);
  await page.keyboard.press(key);
  await page.waitForFunction((n) => (window.decisionsSeen ?? 0) > n, shownBefore);
  await page.getByRole("button", { name: /Keep canonical/ }).and(page.locator(":enabled")).or(banner("Review queue clear")).first().waitFor();
}

// Counts every "Decision recorded" banner as it appears, so two answers with
// the same text are told apart.
async function countDecisions() {
  await page.evaluate(() => {
    window.decisionsSeen = 0;
    new MutationObserver((records) => {
      for (const r of records)
        for (const node of r.addedNodes)
          if (node.nodeType === 1 && node.matches?.('[role="status"]') && node.textContent.includes("Decision recorded"))
            window.decisionsSeen += 1;
    }).observe(document.body, { childList: true, subtree: true });
  });
}

const shownCanonical = () => page.locator(".fact-box", { hasText: "Canonical path" }).locator("p.mono").innerText();
const shownPlanId = async () => (await page.getByText(/^Plan ID: /).innerText()).replace(/^Plan ID: /, "");
const builtPlan = async () => {
  await page.getByText(/^Plan ID: /).waitFor();
  return shownPlanId();
};

/** A fresh duplicate tree scanned, its first `count` findings answered Quarantine by key, and the plan built. */
async function plannedWithAnswers(name, count) {
  const root = join(work, name);
  const files = writeDuplicateTree(root);
  const before = digestsOf(root, files);
  await scanToFindings(root);
  await button("Review duplicates").click();
  await page.getByRole("button", { name: /Quarantine copies/ }).waitFor();
  await countDecisions();
  for (let i = 0; i < count; i++) await answer("q");
  await button("Build plan →").click();
  await page.getByText(`${count} exact moves`).waitFor();
  return { root, files, before, planId: await builtPlan() };
}

test("each round of decisions builds its own quarantine plan, and a photos plan is never offered for it", async () => {
  const root = join(work, "rounds");
  writeDuplicateTree(root);
  await scanToFindings(root);

  await button("Photos & video plan (date pack / extension buckets)").click();
  await heading("What will move");
  const photosPlan = await builtPlan();
  assert.equal(await page.getByRole("heading", { name: "Quarantine", level: 3 }).count(), 0, "the photos plan moves, it does not quarantine");

  await primary("3 Decide").click();
  await heading("Keep or quarantine?");
  // Off the road that built it, the photos plan can no longer be run.
  assert.equal(await primary("5 Run").isDisabled(), true);
  await page.getByRole("button", { name: /Quarantine copies/ }).click();
  await banner("Decision recorded").waitFor();
  await button("Build plan →").click();
  await heading("What will move");
  const firstRound = await builtPlan();
  assert.notEqual(firstRound, photosPlan);
  await page.getByText("1 exact moves").waitFor();
  assert.equal(await page.getByRole("heading", { name: "Quarantine", level: 3 }).count(), 1);
  await button("Run plan").click();
  await page.getByText(/^I understand this moves files to quarantine \[plan:/).waitFor();
  await button("Approve and Execute").click();
  await page.getByText("here is your receipt").waitFor();

  // The plan that ran is not shown again: Plan builds from the decisions as they are now.
  await primary("3 Decide").click();
  await heading("Keep or quarantine?");
  await page.getByRole("button", { name: /Quarantine copies/ }).and(page.locator(":enabled")).click();
  await page.getByText(/^Quarantine recorded for /).waitFor();
  await button("Build plan →").click();
  const secondRound = await builtPlan();
  assert.notEqual(secondRound, firstRound);
  assert.notEqual(secondRound, photosPlan);
  await primary("4 Plan").click();
  assert.notEqual(await builtPlan(), firstRound);
  await check("second-round-plan");
});

test("two rounds of answers on one scan are each run and undone by keyboard, and a plan rebuilt after a run has nothing left", async () => {
  // Round A: one answer, planned and run.
  const { root, files, before, planId: roundA } = await plannedWithAnswers("two-rounds", 1);
  const gone = () => Object.keys(files).filter((rel) => digestsOf(root, files)[rel] === null).sort();
  await button("Run plan").click();
  await pressByKeyboard(button("Approve and Execute"));
  await page.getByText("here is your receipt").waitFor();
  await focusStaysAndTabReachesControl(page, "a run");
  const afterA = gone();
  assert.equal(afterA.length, 1);

  // Rebuilt from answers already carried out: nothing left, nothing offered as live.
  await primary("4 Plan").click();
  await page.getByText("No executable actions for this review state.").waitFor();
  assert.notEqual(await builtPlan(), roundA);
  assert.equal(await button("Run plan").isDisabled(), true);

  // Round B on the same scan plans only its own file, and runs.
  await primary("3 Decide").click();
  await heading("Keep or quarantine?");
  await page.getByRole("button", { name: /Quarantine copies/ }).and(page.locator(":enabled")).waitFor();
  await answer("q");
  await banner("Review queue clear").waitFor();
  await button("Build plan →").click();
  await page.getByText("1 exact moves").waitFor();
  const roundB = await builtPlan();
  assert.equal(
    await page.locator(`p.mono bdi[title="${join(root, afterA[0])}"]`).count(),
    0,
    "the file round A quarantined is not planned again",
  );
  await button("Run plan").click();
  await pressByKeyboard(button("Approve and Execute"));
  await page.getByText("here is your receipt").waitFor();
  await focusStaysAndTabReachesControl(page, "the second run");
  assert.equal(gone().length, 2);

  await confirmByKeyboard(page, "Undo Everything", "Confirm undo");
  await page.getByText("Hash verified").waitFor();
  await focusStaysAndTabReachesControl(page, "an undo");
  assert.deepEqual(gone(), afterA, "round B is back, round A's file still in quarantine");

  await secondary("History").click();
  await heading("Past runs");
  const rowA = page.getByRole("row").filter({ hasText: `journal-${roundA}.json` });
  await page.getByRole("row").filter({ hasText: `journal-${roundB}.json` }).waitFor();
  await confirmByKeyboard(rowA, "Roll back", "Confirm rollback");
  await banner("Rollback complete").waitFor();
  await focusStaysAndTabReachesControl(page, "a rollback");
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");
  await check("two-rounds-history");
});

test("a run the pre-flight refuses writes no journal and leaves no History row", async () => {
  const { root, files, before, planId } = await plannedWithAnswers("refused", 1);
  const source = await page.locator("p.mono", { hasText: /^Source / }).first().locator("bdi").getAttribute("title");
  await button("Run plan").click();
  // The source goes after planning: the pre-flight finds it missing and nothing runs.
  const away = join(work, "refused-away");
  renameSync(source, away);
  try {
    await pressByKeyboard(button("Approve and Execute"));
    await page.getByText("Execute did not finish").waitFor();
    await page.getByText(/SourceMissing/).waitFor();
    await focusStaysAndTabReachesControl(page, "a refused run");
  } finally {
    renameSync(away, source);
  }
  assert.deepEqual(digestsOf(root, files), before);
  assert.equal(journalsOf().filter((n) => n.includes(planId)).length, 0, "no journal written");

  await secondary("History").click();
  await heading("Past runs");
  await banner("Looking for journals...").waitFor({ state: "detached" });
  assert.equal(await page.getByRole("row").filter({ hasText: planId }).count(), 0);
  assert.equal(await page.getByText("History action failed").count(), 0);
});

test("a run that moved some files says so, shows its journal and undoes it; a rerun writes a journal of its own", async (t) => {
  const { root, files, before } = await plannedWithAnswers("partial", 2);
  // One source that cannot be moved: immutable, so its rename is refused even for root.
  let planId;
  const earlier = new Set(journalsOf());
  const newJournals = () => journalsOf().filter((n) => !earlier.has(n));
  const stuck = await page.locator("p.mono", { hasText: /^Source / }).last().locator("bdi").getAttribute("title");
  try {
    execFileSync("chattr", ["+i", stuck]);
  } catch {
    t.skip("this file system cannot make a file immutable");
    return;
  }
  try {
    await button("Run plan").click();
    await button("Approve and Execute").click();
    await page.getByText("Execute did not finish").waitFor();
    await page.getByText(/execution completed with failed items: 1 failed, 1 succeeded/).waitFor();
    await page.getByText(/^Next: Some files moved\. Journal .*journal-.*\.json lists each operation; Undo Everything puts them back\.$/).waitFor();
    assert.equal(await page.getByText("Files stay where they are", { exact: false }).count(), 0);
    await page.locator(".journal-entry", { hasText: "Complete" }).waitFor();
    await page.locator(".journal-entry", { hasText: "Failed" }).waitFor();
    assert.equal(await button("Approve and Execute").count(), 0, "the half-done run is undone, not retried over its journal");
    await check("partial-run");
    assert.equal(newJournals().length, 1);
    planId = newJournals()[0].match(/^journal-(.+)\.json$/)[1];

    await button("Undo Everything").click();
    await page.locator('button[aria-disabled="false"]', { hasText: "Confirm undo" }).click();
    await page.getByText("Hash verified").waitFor();
  } finally {
    execFileSync("chattr", ["-i", stuck]);
  }
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");

  // The same plan once more, from Run: a journal of its own beside the first.
  await secondary("History").click();
  await heading("Past runs");
  await primary("5 Run").click();
  await button("Approve and Execute").click();
  await page.getByText("here is your receipt").waitFor();
  const first = `journal-${planId}.json`;
  const second = `journal-${planId}-2.json`;
  assert.deepEqual(newJournals(), [second, first]);
  const receipts = readdirSync(journalsFolder()).filter((n) => n.includes(planId) && n.endsWith(".receipts.jsonl"));
  assert.deepEqual(receipts.sort(), [`journal-${planId}-2.receipts.jsonl`, `journal-${planId}.receipts.jsonl`]);

  // Keyboard only: the undo on Run, then a rollback on History.
  await confirmByKeyboard(page, "Undo Everything", "Confirm undo");
  await page.getByText("Hash verified").waitFor();
  assert.deepEqual(digestsOf(root, files), before);

  await secondary("History").click();
  await heading("Past runs");
  for (const name of [first, second]) await page.getByRole("cell", { name: new RegExp(name.replace(/[.]/g, "\\.")) }).waitFor();
  await confirmByKeyboard(page, "Roll back", "Confirm rollback");
  await banner("Rollback complete").waitFor();
  await check("history-two-runs");
});

test("Skip reaches every finding in turn, and names with direction controls read as they are", async () => {
  const root = join(work, "skips");
  const files = writeDuplicateTree(root);
  const tricky = "invoice\u202Efdp.exe";
  const bytes = randomBytes(48 * 1024);
  for (const rel of [`Mail/${tricky}`, `Saved/${tricky}`]) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), bytes);
    files[rel] = createHash("sha256").update(bytes).digest("hex");
  }
  const shown = "invoice<U+202E>fdp.exe";
  await scanToFindings(root);
  await page.locator("bdi", { hasText: shown }).first().waitFor();
  assert.equal(await page.getByText("invoiceexe.pdf").count(), 0);

  await button("Review duplicates").click();
  await countDecisions();
  const seen = [await shownCanonical()];
  for (let press = 0; press < 3; press++) {
    await answer("s");
    seen.push(await shownCanonical());
  }
  assert.equal(new Set(seen.slice(0, 3)).size, 3, `three Skips show three findings: ${seen}`);
  assert.equal(seen[3], seen[0], "once all were skipped they come round again");

  while (!(await shownCanonical()).includes(shown)) await answer("s");
  await page.locator(".member-card bdi", { hasText: shown }).first().waitFor();
  await check("decide-direction-controls");
  await answer("q");
  await button("Build plan →").click();
  await page.getByText("1 exact moves").waitFor();
  await page.locator(`p.mono bdi[title^="${root}"]`, { hasText: shown }).first().waitFor();
  await button("Run plan").click();
  await page.getByRole("region", { name: "Moves of this run" }).locator("bdi", { hasText: shown }).first().waitFor();
  assert.equal(await page.getByText("invoiceexe.pdf").count(), 0);
});

test("History keeps its table and buttons inside the card from 800 to 1920 px", async () => {
  // A data directory as long as a real one and, like it, without a hyphen to break
  // at; its journals folder is shown under every row.
  const wide = await startHost({ dataName: "org.quillmoor.zorvin.userdata" });
  const shared = page;
  try {
    page = await wide.context.newPage();
    await page.goto(wide.url);
    const journals = join(wide.dataDir, "journals");
    mkdirSync(journals, { recursive: true });
    for (let i = 0; i < 3; i++) writeFileSync(join(journals, `journal-${"0123456789abcdef".repeat(4)}-${i + 2}.json`), "[]");
    await dismissTourOf(page);
    await secondary("History").click();
    await heading("Past runs");
    await button("Journal").first().waitFor();
    for (const width of [800, 1024, 1200, 1440, 1920]) {
      await page.setViewportSize({ width, height: 800 });
      // Measured with a row in its second stage, whose scope line names the journal.
      if (await button("Cancel").count()) await button("Cancel").click();
      await button("Roll back").first().click();
      await button("Confirm rollback").waitFor();
      const faults = await page.evaluate(() => {
        const card = document.querySelector(".journal-table").closest(".section-card").getBoundingClientRect();
        const out = [];
        const table = document.querySelector(".journal-table").getBoundingClientRect();
        if (table.right > card.right + 0.5) out.push(`table ends at ${table.right}, card at ${card.right}`);
        for (const cell of document.querySelectorAll(".journal-table td"))
          if (cell.scrollWidth > cell.clientWidth + 1) out.push(`a cell's text runs out of it: ${cell.textContent.slice(0, 40)}`);
        for (const b of document.querySelectorAll(".journal-table button")) {
          const r = b.getBoundingClientRect();
          if (r.left < card.left || r.right > card.right + 0.5) out.push(`${b.textContent} outside the card`);
          b.scrollIntoView({ block: "center" });
          const at = b.getBoundingClientRect();
          const hit = document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
          if (!b.contains(hit)) out.push(`${b.textContent} is covered by ${hit?.className}`);
        }
        return out;
      });
      assert.deepEqual(faults, [], `at ${width} px`);
    }
    // The cut folder keeps its full text on hover.
    assert.equal(await page.locator(".journal-folder").first().getAttribute("title"), journals);
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await button("Cancel").click();
    await button("Roll back").first().click();
    await button("Confirm rollback").waitFor();
    await check("history-1200");
  } finally {
    page = shared;
    await wide.stop();
  }
});

test("a slow scan's counters move, screens that need its results stay shut, and a missing folder is refused", async () => {
  const root = join(work, "slow");
  writeLargeImages(root, 150);
  await dismissTourOf(page);
  await page.getByText("More options").click();
  await page.getByRole("group", { name: "Scan goal" }).getByRole("button", { name: "Duplicates (Full hash)" }).click();
  await host.queueDialogAnswer(page, root);
  await button("Choose a folder…").click();
  await heading("Looking through files…");
  await page.getByText(/^[1-9][0-9]*\/150 \([0-9]+%\)$/).waitFor();
  await page.getByText(/^[1-9][0-9.]* (B|KiB|MiB|GiB) scanned$/).waitFor();
  for (const name of ["2 Findings", "3 Decide", "4 Plan"]) assert.equal(await primary(name).isDisabled(), true, name);
  assert.equal(await primary("2 Findings").getAttribute("title"), "Finish a scan to open findings");
  await button("Cancel").click();
  await banner("Scan cancelled").waitFor();
  for (const name of ["2 Findings", "3 Decide", "4 Plan"]) assert.equal(await primary(name).isDisabled(), true, name);

  await primary("Home").click();
  const missing = join(work, "no-such-folder");
  await host.queueDialogAnswer(page, missing);
  await button("Choose a folder…").click();
  await banner("Couldn’t start").waitFor();
  await page.getByText(/target root does not exist/).waitFor();
  assert.equal(existsSync(missing), false);
});
