// The answer latency of Decide in the real window (WebKitGTK, driven by
// WebKitWebDriver under Xvfb), as decide_latency.mjs measures it in a
// browser: a small folder picked in the real chooser and scanned, its
// database replaced by one of N pairs before Decide opens, and K, Q, S sent
// as key presses of the X server (xdotool) to the window, one at a time.
// The window's bridge is not timed per command.
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" node bench/desktop/decide_latency_window.mjs \
//     <build>/desktop/quillmoor-zorvin-automation <build>/bench/review-queue-db [N ...] [--keys 40]
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageControls, pause, removeOnceEnded, scanFolderInWindow, startDriver, waitFor, xdotool } from "../../desktop/tests/window_driver.mjs";
import { installProbe, printTable, scanDatabase } from "./decide_probe.mjs";

const args = process.argv.slice(2);
const keysAt = args.indexOf("--keys");
const keys = keysAt >= 0 ? Number(args.splice(keysAt, 2)[1]) : 40;
const [binary, tool, ...sizeArgs] = args;
if (!binary || !tool) {
  console.error("usage: node decide_latency_window.mjs <automation binary> <review-queue-db> [N ...] [--keys K]");
  process.exit(2);
}
const sizes = sizeArgs.length ? sizeArgs.map(Number) : [1000, 10_000, 100_000];
// Lower-case letters and digits only: the folder is typed into the real chooser.
const scratch = join(tmpdir(), `qzdecidelatency${process.pid}`);
rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch);

async function measure(n) {
  const db = join(scratch, `queue${n}.sqlite`);
  if (!existsSync(db)) execFileSync(tool, [db, String(n)], { stdio: "inherit" });
  const folder = join(scratch, `folder${n}`);
  for (const rel of ["photos/a.bin", "backup/a.bin"]) {
    mkdirSync(join(folder, rel, ".."), { recursive: true });
    writeFileSync(join(folder, rel), "the same bytes in both");
  }
  const dataHome = join(scratch, `data${n}`);
  const driver = await startDriver(binary, { XDG_DATA_HOME: dataHome, GSETTINGS_BACKEND: "memory" });
  try {
    const w = await driver.session();
    const controls = pageControls(driver.wd, w, 900);
    const { click, button } = controls;

    await waitFor(() => w.run("return document.readyState === 'complete' && !!document.querySelector('main h1')"), "the page");
    await button("Dismiss");
    await scanFolderInWindow(controls, folder);
    // The review commands hold the database the Findings step read until
    // they have been idle for 5 s: it is replaced once they gave it up.
    await pause(6000);

    const target = scanDatabase(join(dataHome, "org.quillmoor.zorvin"));
    for (const suffix of ["-wal", "-shm"]) rmSync(target + suffix, { force: true });
    copyFileSync(db, target);
    const opened = Date.now();
    await button("Review duplicates");
    await waitFor(
      () =>
        w.run(
          `return [...document.querySelectorAll(".metric-card")].some((card) => card.textContent.includes("Remaining") &&
             card.querySelector(".metric-card-value")?.textContent === arguments[0]) && !!document.querySelector(".finding-card .member-grid")`,
          String(n),
        ),
      "the queue",
      900,
    );
    const openMs = Date.now() - opened;
    await w.run(`(${installProbe.toString()})(); return true;`);
    // The keys go to the window with the focus.
    const window = xdotool("search", "--name", "Quillmoor Zorvin").trim().split("\n")[0];
    xdotool("windowfocus", "--sync", window);
    const order = ["q", "k", "s"];
    for (let i = 0; i < keys; i++) {
      xdotool("key", order[i % order.length]);
      await waitFor(() => w.run("return window.__latencies.length > arguments[0]", i), `answer ${i + 1}`, 120);
    }
    const latencies = (await w.run("return window.__latencies")).sort((a, b) => a - b);

    const back = Date.now();
    await click('//nav[@aria-label="Primary"]//button[contains(normalize-space(.), "Findings")]');
    await waitFor(() => w.run(`return !!document.querySelector('[aria-label="Every finding in the queue"] li')`), "the findings", 900);
    const findingsMs = Date.now() - back;
    await w.end();
    return { n, openMs, latencies, calls: {}, findingsMs };
  } finally {
    await driver.stop();
    await removeOnceEnded(binary, [driver.home]);
  }
}

try {
  console.log(`Decide answer latency, the real window (WebKitGTK under Xvfb), ${keys} keys (Q, K, S in turn) per queue`);
  const rows = [];
  for (const n of sizes) rows.push(await measure(n));
  printTable(rows);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
