// What the benchmarks of the review road share (decide_latency.mjs and
// plan_open.mjs in a browser, decide_latency_window.mjs in the real window):
// the probes the page is given, a queue of N findings put in place of a small
// real scan, where the scan's database lies, and the figures.
import { copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
export const ms = (x) => `${x.toFixed(1)} ms`;
export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A small real folder scanned through the page (so the screens hold a real
// scan's paths), then its scan database replaced by `db`, the queue the
// benchmark answers in; the page is left on Findings, before Decide opens.
export async function scanThenReplace(host, page, db, scratch) {
  const root = join(scratch, "folder");
  for (const rel of ["Photos/a.bin", "Backup/a.bin"]) {
    mkdirSync(join(root, rel, ".."), { recursive: true });
    writeFileSync(join(root, rel), "the same bytes in both");
  }
  await page.goto(host.url);
  await page.getByText("Quillmoor Zorvin 2.3.0").first().waitFor();
  await page.evaluate(() => localStorage.setItem("quillmoor-zorvin.settings.firstRunTourDismissed", "1"));
  await page.reload();
  await page.getByText("More options").click();
  await page.getByRole("group", { name: "Scan goal" }).getByRole("button", { name: "Duplicates (Full hash)" }).click();
  await host.queueDialogAnswer(page, root);
  await page.getByRole("button", { name: "Choose a folder…", exact: true }).click();
  await page.getByRole("heading", { name: "Folders & duplicates", level: 1 }).waitFor();
  await page.getByRole("button", { name: "Review duplicates", exact: true }).waitFor();
  // The review commands hold the database the Findings step read until
  // they have been idle for 5 s: it is replaced once they gave it up.
  await pause(6000);
  const target = scanDatabase(host.dataDir);
  for (const suffix of ["-wal", "-shm"]) rmSync(target + suffix, { force: true });
  copyFileSync(db, target);
}

// Opens Decide on the queue in place and waits for its first finding, with
// `total` findings remaining.
export async function openDecide(page, total) {
  await page.getByRole("button", { name: "Review duplicates", exact: true }).click();
  await waitForRemaining(page, total);
  await page.locator(".finding-card .member-grid").first().waitFor({ timeout: 600_000 });
}

export async function waitForRemaining(page, total) {
  await page.waitForFunction(
    (count) =>
      [...document.querySelectorAll(".metric-card")].some(
        (card) => card.textContent.includes("Remaining") && card.querySelector(".metric-card-value")?.textContent === String(count),
      ),
    total,
    { timeout: 600_000 },
  );
}

// The one scan database under the application's data folder.
export function scanDatabase(dataDir) {
  const scans = join(dataDir, "scans");
  for (const slug of readdirSync(scans)) {
    for (const run of readdirSync(join(scans, slug))) {
      const db = join(scans, slug, run, "graph.sqlite");
      if (existsSync(db)) return db;
    }
  }
  throw new Error("no scan database under " + scans);
}

// The time of every command call, by name, and the length of its answer (the
// test host's bridge posts each to its address with fetch; the window's
// bridge does not, and none are timed there), to tell the commands' share of
// a latency from the page's.
export function timeCommands() {
  window.__calls = {};
  window.__replyBytes = {};
  const send = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    if (url !== "/__qz/ipc") return send(url, init);
    const start = performance.now();
    const response = await send(url, init);
    const text = await response.text();
    const { cmd } = JSON.parse(init.body);
    (window.__calls[cmd] ??= []).push(performance.now() - start);
    window.__replyBytes[cmd] = text.length;
    return new Response(text);
  };
}

// Installed once Decide shows its first finding: every K, Q or S pressed is
// timed until the finding after it is drawn.
export function installProbe() {
  // The finding on screen, by its member paths (not the pictures' state).
  const shown = () =>
    [...document.querySelectorAll(".finding-card .member-card .mono")].map((path) => path.textContent).join("\n");
  window.__latencies = [];
  let pressed = null;
  let last = shown();
  window.addEventListener(
    "keydown",
    (event) => {
      if (["k", "q", "s"].includes(event.key)) pressed = performance.now();
    },
    true,
  );
  new MutationObserver(() => {
    if (pressed === null) return;
    const now = shown();
    if (now === last) return;
    last = now;
    const start = pressed;
    pressed = null;
    requestAnimationFrame(() => setTimeout(() => window.__latencies.push(performance.now() - start), 0));
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
}

/** One line a queue size: opening, the latencies, the Findings list, the commands. */
export function printTable(rows) {
  console.log("findings   open queue   median     p90        max        findings list  (command calls: count, median)");
  for (const { n, openMs, latencies, calls, findingsMs } of rows) {
    const commands = Object.entries(calls)
      .map(([name, times]) => `${name} ${times.length}× ${ms(quantile(times.sort((a, b) => a - b), 0.5))}`)
      .join(", ");
    console.log(
      `${String(n).padEnd(10)} ${ms(openMs).padEnd(12)} ${ms(quantile(latencies, 0.5)).padEnd(10)} ${ms(quantile(latencies, 0.9)).padEnd(10)} ${ms(latencies[latencies.length - 1]).padEnd(10)} ${ms(findingsMs).padEnd(14)} ${commands}`,
    );
  }
}
