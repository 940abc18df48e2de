// Opening the plan preview and the Run screen at 1,000, 10,000 and 100,000
// moves in a real browser: the page of the test host (the embedded front end,
// the real dispatcher and commands) in headless Chromium. For each size a
// queue of N duplicate pairs (review-queue-db, its library's files made empty
// in the scratch folder, since a plan leaves out what is not on disk) is put
// in place of a small real scan, Decide answers every finding at once by
// folder (the copies under the library's "backup", through the bulk panel),
// and then:
//  - the time of `record_bulk_decision` and of the plan command
//    (`create_kept_plan`, which keeps the plan's actions in the command layer
//    and answers its first page), request sent to answer read, in the page,
//    and the length of its answer;
//  - from the click on "Build plan →" to the first frame with rows of the
//    plan drawn (the command, reading its answer and the first render);
//  - keyboard scrolling of the list: from the keydown of End to the frame
//    with the last row drawn, then of each Page_Up to the list's next frame;
//  - the same for "Run plan" and the moves of the Run screen.
// With --execute, the plan is then run and undone from the Run screen: from
// the click on "Approve and Execute" to the receipt drawn, and from the press
// that confirms "Undo Everything" to the rollback's result drawn, beside the
// time of each command in the page. A run is held to the scanned folder, so
// then the library lies inside the small scanned folder and the database
// names that folder as its scan's root. Without it nothing is executed, so
// the largest sizes stay quick.
//
//   ZORVIN_E2E_HOST=<build>/desktop/tests/zorvin-e2e-host \
//     node bench/desktop/plan_open.mjs <build>/bench/review-queue-db [--execute] [N ...]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { writeSigningKey } from "../../ui/e2e/fixtures.mjs";
import { startHost } from "../../ui/e2e/host.mjs";
import { ms, openDecide, quantile, scanThenReplace, timeCommands, waitForRemaining } from "./decide_probe.mjs";

const [tool, ...rest] = process.argv.slice(2);
if (!tool || !process.env.ZORVIN_E2E_HOST) {
  console.error("usage: ZORVIN_E2E_HOST=<host> node plan_open.mjs <review-queue-db> [--execute] [N ...]");
  process.exit(2);
}
const execute = rest.includes("--execute");
const sizeArgs = rest.filter((a) => a !== "--execute");
const sizes = sizeArgs.length ? sizeArgs.map(Number) : [1000, 10_000, 100_000];
const PAGE_KEYS = 10;
const scratch = mkdtempSync(join(tmpdir(), "zorvin-plan-open-"));
if (execute) {
  // The receipts of the runs are signed with a key of the scratch folder's.
  process.env.QZ_SIGNING_KEY_FILE = join(scratch, "keys", "signing_key.json");
  writeSigningKey(process.env.QZ_SIGNING_KEY_FILE);
}

// In the page: the time from a press (the next click or keydown) to the first
// frame after which `selector` matches something new; `selector` null takes
// any change under `within`. Each press pushes one figure to __frames.
function installFrameProbe() {
  window.__frames = [];
  let pressed = null;
  let want = null;
  let within = "body";
  window.__expect = (selector, scope) => {
    want = selector;
    within = scope ?? "body";
  };
  const start = () => (pressed = performance.now());
  window.addEventListener("click", start, true);
  window.addEventListener("keydown", start, true);
  new MutationObserver((records) => {
    if (pressed === null) return;
    const scope = document.querySelector(within);
    if (!scope) return;
    if (want ? !scope.querySelector(want) : !records.some((r) => scope.contains(r.target))) return;
    const begun = pressed;
    pressed = null;
    requestAnimationFrame(() => setTimeout(() => window.__frames.push(performance.now() - begun), 0));
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
}

// The press, then its figure.
async function timed(page, press, selector, scope) {
  const count = await page.evaluate(([s, w]) => (window.__expect(s, w), window.__frames.length), [selector, scope]);
  await press();
  await page.waitForFunction((c) => window.__frames.length > c, count, { timeout: 600_000 });
  return page.evaluate(() => window.__frames.at(-1));
}

// Opening a list of `n` rows by a click on `name`, then End and Page_Up in it.
async function listFigures(page, name, label, n) {
  const list = `[aria-label="${label}"]`;
  const openMs = await timed(page, () => page.getByRole("button", { name, exact: true }).click(), `${list} li`);
  await page.locator(list).focus();
  const endMs = await timed(page, () => page.keyboard.press("End"), `li[aria-posinset="${n}"]`, list);
  const pages = [];
  for (let i = 0; i < PAGE_KEYS; i++) pages.push(await timed(page, () => page.keyboard.press("PageUp"), null, list));
  return { openMs, endMs, pages: pages.sort((a, b) => a - b) };
}

// The run of the plan on the Run screen, then its undo (asked twice: the
// confirmation takes a press only once armed).
async function executeAndUndo(page) {
  // The receipt, or a banner that says why there is none.
  const executeScreenMs = await timed(
    page,
    () => page.getByRole("button", { name: "Approve and Execute", exact: true }).click(),
    ".receipt-panel, .status-banner:not(.tone-info)",
  );
  if (!(await page.locator(".receipt-panel").count()))
    throw new Error(`the run failed: ${await page.locator(".status-banner").first().innerText()}`);
  await page.getByRole("button", { name: "Undo Everything", exact: true }).click();
  await page.waitForSelector('button.button-warning[aria-disabled="false"]');
  const undoScreenMs = await timed(
    page,
    () => page.getByRole("button", { name: "Confirm undo", exact: true }).click(),
    '[aria-label="Rollback result"]',
  );
  return { executeScreenMs, undoScreenMs };
}

async function measure(n) {
  const db = join(scratch, `queue-${n}.sqlite`);
  // The folder the small real scan is of (scanThenReplace).
  const folder = join(scratch, "folder");
  const library = execute ? join(folder, `library-${n}`) : join(scratch, `library-${n}`);
  const where = execute ? ["--scan-root", folder] : [];
  mkdirSync(folder, { recursive: true });
  execFileSync(tool, [db, String(n), "--on-disk", library, ...where], { stdio: "inherit" });
  const host = await startHost();
  try {
    const page = await host.context.newPage();
    await scanThenReplace(host, page, db, scratch);
    await openDecide(page, n);
    await page.evaluate(timeCommands);
    await page.evaluate(installFrameProbe);

    await page.keyboard.press("b");
    await page.getByLabel("Folder").fill(join(library, "backup"));
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: `Apply to ${n} findings`, exact: true }).waitFor({ timeout: 600_000 });
    await page.keyboard.press("Enter");
    await waitForRemaining(page, 0);

    const plan = await listFigures(page, "Build plan →", "Planned moves", n);
    await page.getByText(`${n} exact moves`).waitFor();
    const run = await listFigures(page, "Run plan", "Moves of this run", n);
    const screens = execute ? await executeAndUndo(page) : null;
    const { calls, replyBytes } = await page.evaluate(() => ({ calls: window.__calls, replyBytes: window.__replyBytes }));
    const ran = screens && { ...screens, executeMs: calls.execute_kept_plan[0], rollbackMs: calls.rollback_journal[0] };
    return { n, bulkMs: calls.record_bulk_decision[0], planMs: calls.create_kept_plan[0], planBytes: replyBytes.create_kept_plan, plan, run, ran };
  } finally {
    await host.stop();
    rmSync(library, { recursive: true, force: true });
  }
}

try {
  console.log(`Plan preview and Run screen at N moves, headless Chromium; Page_Up: ${PAGE_KEYS} presses, median and max`);
  console.log("moves      bulk answer  plan command answer     plan open   End        Page_Up          run open    End        Page_Up");
  const runs = [];
  for (const n of sizes) {
    const { bulkMs, planMs, planBytes, plan, run, ran } = await measure(n);
    if (ran) runs.push({ n, ...ran });
    const keys = ({ pages }) => `${ms(quantile(pages, 0.5))} / ${ms(pages.at(-1))}`;
    console.log(
      [
        String(n).padEnd(10),
        ms(bulkMs).padEnd(12),
        ms(planMs).padEnd(12),
        `${(planBytes / 1e6).toFixed(1)} MB`.padEnd(10),
        ms(plan.openMs).padEnd(11),
        ms(plan.endMs).padEnd(10),
        keys(plan).padEnd(16),
        ms(run.openMs).padEnd(11),
        ms(run.endMs).padEnd(10),
        keys(run),
      ].join(" "),
    );
  }
  if (runs.length) console.log("moves      execute: screen  command      moves/s    undo: screen     command      moves/s");
  for (const r of runs) {
    const perSecond = (ms) => (r.n / (ms / 1e3)).toFixed(0).padEnd(10);
    console.log(
      [
        String(r.n).padEnd(10),
        ms(r.executeScreenMs).padEnd(16),
        ms(r.executeMs).padEnd(12),
        perSecond(r.executeScreenMs),
        ms(r.undoScreenMs).padEnd(16),
        ms(r.rollbackMs).padEnd(12),
        perSecond(r.undoScreenMs),
      ].join(" "),
    );
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
