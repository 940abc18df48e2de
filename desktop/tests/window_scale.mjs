// Review at scale in the real window under Xvfb, keys sent through the X
// server: a library copied into a backup folder, picked in the real chooser
// and scanned; twenty keys pressed 50 ms apart on Decide, every one answered;
// the last taken back with Ctrl+Z; the rest answered at once by folder; the
// plan of those moves using the window's width; its run showing progress from
// the core and stopped half-way with Stop; and the undo bringing every file
// back. Files are checked on disk by hash after every step.
//   node window_scale.mjs <automation binary> <artifact folder>
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { digestsOf, writeSigningKey } from "../../ui/e2e/fixtures.mjs";
import { pageControls, pause, removeOnceEnded, scanFolderInWindow, screenshot, startDriver, stepLog, waitFor, xdotool } from "./window_driver.mjs";

const [binary, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
// Lower-case letters and digits only: the path is typed into the real chooser.
const fixtures = join(tmpdir(), `qzwindowscale${process.pid}`);
rmSync(fixtures, { recursive: true, force: true });
mkdirSync(fixtures);
const keyFile = join(fixtures, "signingkey.json");
writeSigningKey(keyFile);
const root = join(fixtures, "library");
// Enough pairs that a run lasts long enough to be seen and stopped.
const PAIRS = 800;
const files = {};
for (let i = 0; i < PAIRS; i++) {
  const bytes = Buffer.alloc(1500 + i, `photo-${i}`);
  for (const rel of [`photos/${i}.jpg`, `backup/${i}.jpg`]) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), bytes);
    files[rel] = null;
  }
}
const before = digestsOf(root, files);
const gone = () => Object.values(digestsOf(root, files)).filter((d) => d === null).length;

const { home, wd, session, stop, deadline } = await startDriver(binary, {
  QZ_SIGNING_KEY_FILE: keyFile,
  XDG_DATA_HOME: join(fixtures, "data"),
  // Every entry a run settles takes at least 2 ms, so the run lasts long
  // enough on any machine to be seen and stopped half-way.
  ZORVIN_TEST_RUN_PACE_MS: "2",
  GSETTINGS_BACKEND: "memory",
});
const { step, last: lastStep } = stepLog("window scale");
deadline(900, "window scale", join(artifacts, "window-scale-stuck.png"), lastStep);

let failed = false;
try {
  const w = await session();
  const controls = pageControls(wd, w);
  const { button, shows } = controls;
  const metric = (label, value) =>
    waitFor(
      () =>
        w.run(
          `return [...document.querySelectorAll(".metric-card")].some((card) => card.textContent.includes(arguments[0]) &&
             card.querySelector(".metric-card-value")?.textContent === arguments[1])`,
          label,
          value,
        ),
      `${label} ${value}`,
    );
  const shot = async (name) => {
    await pause(300);
    if (!screenshot(join(artifacts, `window-scale-${name}.png`))) throw new Error(`no screenshot ${name}`);
  };

  await waitFor(() => w.run("return document.readyState === 'complete' && !!document.querySelector('main h1')"), "the page");
  await button("Dismiss");
  await scanFolderInWindow(controls, root);
  step("scanned");
  await button("Review duplicates");
  await metric("Remaining", String(PAIRS));
  step("decide shown");

  // The keys go to the window with the focus, as a person's keyboard sends them.
  const window = xdotool("search", "--name", "Quillmoor Zorvin").trim().split("\n")[0];
  xdotool("windowfocus", "--sync", window);
  const keys = Array.from({ length: 20 }, (_, i) => (i % 5 === 4 ? "k" : "q"));
  xdotool("key", "--delay", "50", ...keys);
  await shows(`${PAIRS - 20} findings remain.`);
  await metric("Remaining", String(PAIRS - 20));
  await metric("Resolved", "20");
  assert.equal(gone(), 0, "answers move nothing");
  step("twenty keys answered");

  xdotool("key", "ctrl+z");
  await shows(`1 finding back in the queue. ${PAIRS - 19} findings remain.`);
  await metric("Resolved", "19");
  step("last answer taken back");

  // Every open finding answered at once: the copies under backup go.
  xdotool("key", "b");
  await waitFor(() => w.run("return document.activeElement?.closest('label')?.textContent.startsWith('Folder')"), "the folder field");
  // The field may offer a folder already: what is typed replaces it.
  xdotool("key", "ctrl+a");
  xdotool("type", "--delay", "10", join(root, "backup"));
  xdotool("key", "Return");
  await shows(`Apply to ${PAIRS - 19} findings`);
  await shot("bulk-preview");
  xdotool("key", "Return");
  await metric("Remaining", "0");
  assert.equal(gone(), 0, "answers move nothing");
  step("answered by folder");

  // Sixteen of the keys quarantined, three kept.
  const moves = PAIRS - 19 + 16;
  await button("Build plan →");
  await shows(`${moves} exact moves`);
  const width = await w.run(`return document.querySelector('[aria-label="Planned moves"]').getBoundingClientRect().width`);
  assert.ok(width >= 600, `in the window the planned moves are ${width} px wide`);
  await shot("plan");
  step("planned");

  await button("Run plan");
  await button("Approve and Execute");
  // Progress from the core while the run goes: some entries done, not all.
  await waitFor(
    () =>
      w.run(
        `const m = /^(\\d+) of (\\d+) entries/.exec(document.querySelector(".run-progress .muted")?.textContent ?? "");
         return !!m && Number(m[1]) > 0 && Number(m[1]) < Number(m[2]) && Number(m[2]) === arguments[0];`,
        moves,
      ),
    "progress under way",
  );
  await button("Stop");
  await shows("Execute did not finish");
  await shot("stopped");
  await shows("execution stopped on request after ");
  const moved = gone();
  assert.ok(moved > 0 && moved < moves, `the run stopped half-way: ${moved} of ${moves} moved`);
  step(`stopped after ${moved} moves`);

  await button("Undo Everything");
  await pause(450);
  await button("Confirm undo");
  await shows("Hash verified");
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");
  step("undone");
  await w.end();
} catch (error) {
  failed = true;
  console.error(error);
  screenshot(join(artifacts, "window-scale-failed.png"));
} finally {
  await stop();
  await removeOnceEnded(binary, [home, fixtures]);
}
console.log(`window scale: ${failed ? "0 passed, 1 failed" : "1 passed, 0 failed"}`);
process.exit(failed ? 1 : 0);
