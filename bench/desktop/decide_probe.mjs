// What the two answer-latency benchmarks of Decide share (decide_latency.mjs
// in a browser, decide_latency_window.mjs in the real window): the probe the
// page is given, where the scan's database lies, and the table of figures.
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const ms = (x) => `${x.toFixed(1)} ms`;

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

// Installed once Decide shows its first finding: every K, Q or S pressed is
// timed until the finding after it is drawn.
export function installProbe() {
  // The finding on screen, by its member paths (not the pictures' state).
  const shown = () =>
    [...document.querySelectorAll(".finding-card .member-card .mono")].map((path) => path.textContent).join("\n");
  window.__latencies = [];
  // The time of every command call, by name (the test host's bridge posts
  // each to its address with fetch; the window's bridge does not, and none
  // are timed there), to tell the commands' share of a latency from the page's.
  window.__calls = {};
  const send = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    if (url !== "/__qz/ipc") return send(url, init);
    const start = performance.now();
    const response = await send(url, init);
    const text = await response.text();
    (window.__calls[JSON.parse(init.body).cmd] ??= []).push(performance.now() - start);
    return new Response(text);
  };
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
