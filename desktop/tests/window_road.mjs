// The main road in the real window under Xvfb, on a folder chosen through a
// symbolic link and a data directory reached through one (as /home is a link
// on image-based systems): the folder picked in the real chooser, a real scan,
// a photo's upright thumbnails, two rounds of decisions on the one scan (by
// pointer and by key), each planned, run with a signing key made here and
// undone, a Plan with nothing left to do after a run, a run the pre-flight
// refuses (no History row), and History; confirms and rollbacks by keyboard,
// each followed by a Tab that must reach a control of the page. Files are
// checked on disk by hash after every step, and a screenshot of every screen
// is kept.
//   node window_road.mjs <automation binary> <artifact folder>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, renameSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { digestsOf, turnedClockwise, writeDuplicateTree, writeSigningKey } from "../../ui/e2e/fixtures.mjs";
import { pageControls, pause, removeOnceEnded, screenshot, startDriver, stepLog, waitFor, xdotool } from "./window_driver.mjs";

const [binary, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
// Lower-case letters and digits only: the path is typed into the real chooser.
const fixtures = join(tmpdir(), `qzwindowroad${process.pid}`);
rmSync(fixtures, { recursive: true, force: true });
mkdirSync(fixtures);
const keyFile = join(fixtures, "signing_key.json");
writeSigningKey(keyFile);
// The tree lies on a "disk" that the chosen path reaches through a link.
const disk = join(fixtures, "disk");
const root = join(disk, "tree");
const files = writeDuplicateTree(root);
symlinkSync(disk, join(fixtures, "linked"));
const chosen = join(fixtures, "linked", "tree");
const dataHome = join(fixtures, "datahome");
mkdirSync(join(fixtures, "datadisk"));
symlinkSync(join(fixtures, "datadisk"), dataHome);
const journals = join(dataHome, "org.quillmoor.zorvin", "journals");
const journalNames = () => (existsSync(journals) ? readdirSync(journals).filter((n) => n.endsWith(".json")).sort() : []);

const { home, wd, session, stop, deadline } = await startDriver(binary, {
  QZ_SIGNING_KEY_FILE: keyFile,
  XDG_DATA_HOME: dataHome,
  // The chooser keeps its settings; without a session bus they stay in memory.
  GSETTINGS_BACKEND: "memory",
});
const { step, last: lastStep } = stepLog("window road");
deadline(1000, "window road", join(artifacts, "window-road-stuck.png"), lastStep);

let failed = false;
try {
  const w = await session();
  const { click, button, shows } = pageControls(wd, w);
  // The screen as the X server shows it: the driver's own snapshot can wait for
  // a repaint that a window without a GPU never asks for.
  const shot = async (name) => {
    await pause(300);
    if (!screenshot(join(artifacts, `window-road-${name}.png`))) throw new Error(`no screenshot ${name}`);
  };

  await waitFor(() => w.run("return document.readyState === 'complete' && !!document.querySelector('main h1')"), "the page");
  step("page shown");
  await button("Dismiss");
  step("tour dismissed");
  // A phone photo stored on its side, drawn and encoded by the web view, and
  // its copy: the largest finding, so Decide asks about it first.
  const photo = await w.run(`const c = document.createElement("canvas");
    c.width = 1600; c.height = 1200;
    const g = c.getContext("2d");
    const noise = g.createImageData(1600, 1200);
    for (let i = 0; i < noise.data.length; i++) noise.data[i] = (i % 4 === 3) ? 255 : (i * 2654435761) >>> 24;
    g.putImageData(noise, 0, 0);
    g.fillStyle = "#ff0000"; g.fillRect(0, 0, 800, 1200);
    return c.toDataURL("image/jpeg", 0.95);`);
  const turned = turnedClockwise(Buffer.from(photo.split(",")[1], "base64"));
  for (const rel of ["Phone/turned.jpg", "Backup/turned.jpg"]) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), turned);
    files[rel] = null;
  }
  const before = digestsOf(root, files);
  const gone = () => Object.entries(digestsOf(root, files)).filter(([, d]) => d === null).map(([rel]) => rel).sort();
  await shows("Choose a folder to look at.");
  await shot("home");

  await click('//summary[normalize-space(.)="More options"]');
  await click('//button[@aria-label="Duplicates (Full hash)"]');
  step("goal picked");
  // "Scan complete" stands for less than half a second before Findings opens by
  // itself, too short a window to poll for on a loaded machine: the page notes
  // every status banner as it appears.
  await w.run(`window.seenBanners = [];
    new MutationObserver(() => document.querySelectorAll('[role="status"]')
      .forEach((banner) => window.seenBanners.push(banner.textContent)))
      .observe(document.body, { childList: true, subtree: true, characterData: true });
    return true;`);
  // The real chooser: a typed path goes to its location field, Enter picks it.
  // It opens in the home folder, where a typed location works at once.
  const openChooser = async () => {
    await button("Choose a folder…");
    const found = xdotool("search", "--sync", "--name", "^Choose a folder to sort$").trim().split("\n")[0];
    await pause(800);
    // With no window manager the keys go where the pointer is, unless the
    // chooser is given the focus.
    xdotool("windowfocus", "--sync", found);
    return found;
  };
  // Typed from its end, each key at the start of the field: the field completes
  // only what ends at the cursor, so nothing is added to the path.
  const typeLocation = async (path) => {
    xdotool("key", "ctrl+l");
    await pause(500);
    for (const ch of [...path].reverse()) xdotool("key", "--delay", "10", "Home", ch === "/" ? "slash" : ch);
    await pause(500);
    xdotool("key", "Return");
  };
  const chooserOpen = () => {
    try {
      return xdotool("search", "--name", "^Choose a folder to sort$").trim() !== "";
    } catch {
      return false;
    }
  };

  // A mistyped folder is not left behind, and no scan starts for it.
  let chooser = await openChooser();
  step("chooser shown");
  // While it is open, a second press cannot open another one.
  const chooseDisabled = `return [...document.querySelectorAll("button")].find((b) => b.textContent === "Choose a folder…").disabled`;
  if (!(await w.run(chooseDisabled))) throw new Error("Choose a folder… stays enabled while its chooser is open");
  const mistyped = join(fixtures, "treee");
  await typeLocation(mistyped);
  await pause(1500);
  if (chooserOpen()) {
    xdotool("windowfocus", "--sync", chooser);
    xdotool("key", "Escape");
  }
  await waitFor(() => !chooserOpen(), "the chooser closed");
  if (existsSync(mistyped)) throw new Error("the chooser left the mistyped folder behind");
  await waitFor(() => w.run(`return !(${chooseDisabled.slice("return ".length)})`), "Choose a folder… enabled again");
  // The button the chooser locked while it was open has the focus again.
  await waitFor(() => w.run(`return document.activeElement?.textContent === "Choose a folder…"`), "the focus back on Choose a folder…");
  if (!(await w.run("return document.querySelector('main').textContent.includes('Choose a folder to look at.')")))
    throw new Error("a scan started for a folder that does not exist");
  await shows("folder does not exist: ");
  step("mistyped folder refused");

  chooser = await openChooser();
  await typeLocation(chosen);
  step("folder typed");
  await shows("Duplicates & review items");
  if (!(await w.run("return window.seenBanners.some((text) => text.includes('Scan complete'))")))
    throw new Error("no Scan complete banner before Findings");
  await shot("findings");
  step("findings shown");

  await button("Review duplicates");
  await shows("Keyboard: K keep");
  // Both copies show their thumbnail from the shell, turned upright.
  await waitFor(
    () =>
      w.run(`const images = [...document.querySelectorAll(".member-card img")];
        return images.length === 2 && images.every((i) => i.complete && i.naturalWidth > 0 && i.naturalHeight > i.naturalWidth);`),
    "upright thumbnails",
  );
  await shot("decide");
  const answered = () =>
    waitFor(() => w.run("return [...document.querySelectorAll('.decision-option')].every((b) => !b.disabled)"), "answered");
  // By keyboard only: the focused button pressed with Enter.
  const key = (value) =>
    wd("POST", `/session/${w.sessionId}/actions`, {
      actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }],
    });
  // Keys as the X server delivers them to the focused window, through GTK and
  // the web view's own focus handling, as a person's keyboard would.
  let appWindow = null;
  const realKey = async (name) => {
    appWindow ??= xdotool("search", "--sync", "--name", "^Quillmoor Zorvin$").trim().split("\n")[0];
    xdotool("windowfocus", "--sync", appWindow);
    xdotool("key", name);
    await pause(100);
  };
  const enter = () => realKey("Return");
  const focusButton = (text, within = "document") =>
    w.run(
      `const b = [...${within}.querySelectorAll("button")].find((b) => b.textContent === arguments[0]);
       if (!b) return false; b.focus(); return document.activeElement === b;`,
      text,
    );
  const pressByKey = async (text) => {
    await waitFor(() => focusButton(text), `${text} focused`);
    await enter();
  };
  // A two-stage button: Enter, and once the second stage accepts, Enter again on the same button.
  const confirmByKey = async (first, second, within) => {
    await waitFor(() => focusButton(first, within), `${first} focused`);
    await enter();
    await waitFor(
      () => w.run(`const b = document.activeElement; return b.textContent === arguments[0] && b.getAttribute("aria-disabled") === "false";`, second),
      `the armed ${second} button keeps the focus`,
    );
    await enter();
  };
  // After a press that replaced or locked its own control, the focus stays on
  // the screen (a control or the result the press led to, never the bare
  // page), and the next Tab reaches a control of the page.
  const focusStaysAndTabReachesControl = async (after) => {
    const held = await waitFor(
      () =>
        w.run(`const a = document.activeElement;
          return a && a !== document.body && document.querySelector("main").contains(a) ? a.outerHTML.slice(0, 80) : null;`),
      `the focus kept on the screen after ${after}`,
      50,
    );
    await realKey("Tab");
    const reached = await waitFor(
      () =>
        w.run(`const a = document.activeElement;
          if (!a || a === document.body || !document.querySelector(".app-shell").contains(a)) return null;
          return a.matches("button:not(:disabled), a[href], input, select, textarea, summary, [tabindex]") ? a.outerHTML.slice(0, 80) : null;`),
      `a control focused by Tab after ${after}`,
      50,
    );
    console.log(`window road: after ${after} the focus stayed on ${held}; Tab reached ${reached}`);
  };
  // A screen opened from the sidebar by keyboard: its entry focused, then Enter.
  const goByKey = async (nav, label) => {
    await waitFor(
      () =>
        w.run(
          `const b = [...document.querySelectorAll('nav[aria-label="${nav}"] button')].find((b) => b.textContent.endsWith(arguments[0]) && !b.disabled);
           if (!b) return false; b.focus(); return document.activeElement === b;`,
          label,
        ),
      `${label} in the ${nav} navigation focused`,
    );
    await enter();
  };
  const planId = () => w.run(`return [...document.querySelectorAll("p")].find((p) => p.textContent.startsWith("Plan ID: ")).textContent.slice(9)`);

  // Round A: two answers by pointer, planned and run.
  await click('//button[contains(., "Quarantine copies")]');
  await shows("2 findings remain.");
  await answered();
  await click('//button[contains(., "Quarantine copies")]');
  await shows("1 findings remain.");
  await answered();
  step("round A decided");

  await pressByKey("Build plan →");
  await shows("2 exact moves");
  // The quarantine lies in the folder the scan walked, not behind the typed link.
  // A long path is shortened on screen; its title holds it whole.
  const targets = await w.run(
    `return [...document.querySelectorAll("p.mono")].filter((p) => p.textContent.startsWith("Target ")).map((p) => p.querySelector("bdi").title)`,
  );
  assert.equal(targets.length, 2);
  for (const t of targets) assert.ok(t.startsWith(`${root}/.quillmoor-quarantine/`), t);
  const roundA = await planId();
  await shot("plan");
  await pressByKey("Run plan");
  await shows("I understand this moves files to quarantine");
  await shot("run");
  await pressByKey("Approve and Execute");
  await shows("here is your receipt");
  await focusStaysAndTabReachesControl("a run");
  await shot("run-done");
  step("round A run");
  const afterA = gone();
  assert.equal(afterA.length, 2, "two copies went to quarantine");

  // A plan rebuilt from answers already carried out has nothing left to do.
  await goByKey("Primary", "Plan");
  await shows("No executable actions for this review state.");
  assert.notEqual(await planId(), roundA);
  assert.equal(await w.run(`return [...document.querySelectorAll("button")].find((b) => b.textContent === "Run plan").disabled`), true);

  // Round B on the same scan: one more answer by key, and only its file is planned.
  await goByKey("Primary", "Decide");
  await shows("Keyboard: K keep");
  await key("q");
  await shows("Review queue clear");
  step("round B decided");
  await pressByKey("Build plan →");
  await shows("1 exact moves");
  const roundB = await planId();
  await pressByKey("Run plan");
  await pressByKey("Approve and Execute");
  await shows("here is your receipt");
  await focusStaysAndTabReachesControl("the second run");
  step("round B run");
  assert.equal(gone().length, 3, "the third copy went too");

  await confirmByKey("Undo Everything", "Confirm undo");
  await shows("Hash verified");
  await focusStaysAndTabReachesControl("an undo");
  await shot("run-undone");
  step("round B undone");
  assert.deepEqual(gone(), afterA, "round B is back; round A's copies stay in quarantine");

  // Round A is undone from History, by keyboard, on its own row.
  await goByKey("Secondary", "History");
  await shows("Past runs");
  assert.deepEqual(journalNames(), [`journal-${roundA}.json`, `journal-${roundB}.json`].sort());
  const rowOf = (planIdText) =>
    `[...document.querySelectorAll(".journal-table tbody tr")].find((r) => r.querySelector(".journal-name").textContent.includes(${JSON.stringify(planIdText)}))`;
  await confirmByKey("Roll back", "Confirm rollback", rowOf(roundA));
  await shows("Rollback complete");
  await focusStaysAndTabReachesControl("a rollback");
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");
  await waitFor(() => focusButton("Journal", rowOf(roundA)), "the journal of round A focused");
  await enter();
  await shows("RolledBack");
  await shot("history");
  step("round A undone");

  // A run the pre-flight refuses writes nothing, and History lists nothing for it.
  await goByKey("Primary", "Plan");
  await shows("3 exact moves");
  const refused = await planId();
  const source = await w.run(
    `return [...document.querySelectorAll("p.mono")].find((p) => p.textContent.startsWith("Source ")).querySelector("bdi").title`,
  );
  await pressByKey("Run plan");
  // One source taken away after planning: the pre-flight finds it missing.
  const moved = join(fixtures, "moved-away");
  renameSync(source, moved);
  try {
    await pressByKey("Approve and Execute");
    await shows("Execute did not finish");
    await shows("SourceMissing");
    await focusStaysAndTabReachesControl("a refused run");
  } finally {
    renameSync(moved, source);
  }
  assert.ok(!journalNames().some((n) => n.includes(refused)), "the refused run wrote no journal");
  await goByKey("Secondary", "History");
  await shows("Past runs");
  await waitFor(() => w.run(`return document.querySelectorAll(".journal-table tbody tr").length === 2`), "two rows");
  assert.equal(await w.run(`return document.querySelector("main").textContent.includes(arguments[0])`, refused), false);
  assert.equal(await w.run(`return document.querySelector("main").textContent.includes("History action failed")`), false);
  assert.deepEqual(digestsOf(root, files), before, "every file where it was");
  step("refused run left no History row");
  await w.end();
  console.log("window road: 1 passed, 0 failed");
} catch (error) {
  failed = true;
  console.error(error);
  console.error(`window road: failed at step "${lastStep()}"`);
  screenshot(join(artifacts, "window-road-failure.png"));
  console.log("window road: 0 passed, 1 failed");
} finally {
  await stop();
  await removeOnceEnded(binary, [home, fixtures]);
}
process.exit(failed ? 1 : 0);
