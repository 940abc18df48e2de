// The answer latency of Decide in a real browser: the page of the test host
// (the embedded front end, the real dispatcher and commands) in headless
// Chromium, on a review queue of 1,000, 10,000 and 100,000 open findings.
// Measured in the page, from the keydown of K, Q or S to the first frame
// after the next finding was put on screen (the member paths of the card
// changed, then one animation frame and a task); one key at a time, the next
// pressed once the last was drawn. Also: the time from "Review duplicates"
// to the first finding of the queue, the time of each command called
// meanwhile (request sent to answer read, in the page), and, after the keys,
// the time from the Findings step to its list of every open finding.
//
// The queue: a small real folder is scanned through the page (so the screens
// hold a real scan's paths), then, before Decide opens, its scan database is
// replaced by one of N duplicate pairs written by review-queue-db (files not
// on disk: the cards show no pictures).
//
//   ZORVIN_E2E_HOST=<build>/desktop/tests/zorvin-e2e-host \
//     node bench/desktop/decide_latency.mjs <build>/bench/review-queue-db [N ...] [--keys 40]
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost } from "../../ui/e2e/host.mjs";
import { installProbe, openDecide, printTable, scanThenReplace, timeCommands } from "./decide_probe.mjs";

const args = process.argv.slice(2);
const keysAt = args.indexOf("--keys");
const keys = keysAt >= 0 ? Number(args.splice(keysAt, 2)[1]) : 40;
const [tool, ...sizeArgs] = args;
if (!tool || !process.env.ZORVIN_E2E_HOST) {
  console.error("usage: ZORVIN_E2E_HOST=<host> node decide_latency.mjs <review-queue-db> [N ...] [--keys K]");
  process.exit(2);
}
const sizes = sizeArgs.length ? sizeArgs.map(Number) : [1000, 10_000, 100_000];
const scratch = mkdtempSync(join(tmpdir(), "zorvin-decide-latency-"));

async function measure(n) {
  const db = join(scratch, `queue-${n}.sqlite`);
  if (!existsSync(db)) execFileSync(tool, [db, String(n)], { stdio: "inherit" });
  const host = await startHost();
  try {
    const page = await host.context.newPage();
    await scanThenReplace(host, page, db, scratch);
    const opened = Date.now();
    await openDecide(page, n);
    const openMs = Date.now() - opened;
    await page.evaluate(timeCommands);
    await page.evaluate(installProbe);
    const order = ["q", "k", "s"];
    for (let i = 0; i < keys; i++) {
      await page.keyboard.press(order[i % order.length]);
      await page.waitForFunction((count) => window.__latencies.length > count, i, { timeout: 120_000 });
    }
    const latencies = (await page.evaluate(() => window.__latencies)).sort((a, b) => a - b);

    // Back to Findings: every open finding read again and listed.
    const back = Date.now();
    await page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name: /Findings/ }).click();
    await page.waitForFunction(() => !!document.querySelector('[aria-label="Every finding in the queue"] li'), null, {
      timeout: 600_000,
    });
    const findingsMs = Date.now() - back;
    const calls = await page.evaluate(() => window.__calls);
    return { n, openMs, latencies, calls, findingsMs };
  } finally {
    await host.stop();
  }
}

try {
  console.log(`Decide answer latency, headless Chromium, ${keys} keys (Q, K, S in turn) per queue`);
  const rows = [];
  for (const n of sizes) rows.push(await measure(n));
  printTable(rows);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
