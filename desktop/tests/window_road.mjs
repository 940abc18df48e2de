// The main road once in the real window under Xvfb: the folder picked in the
// real chooser, a real scan, a photo's upright thumbnails, decisions by
// pointer and by key, the plan, its run
// with a signing key made here, the undo and History, with the files checked on
// disk and a screenshot of every screen kept.
//   node window_road.mjs <automation binary> <artifact folder>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { digestsOf, turnedClockwise, writeDuplicateTree, writeSigningKey } from "../../ui/e2e/fixtures.mjs";
import { screenshot, startDriver, waitFor, xdotool } from "./window_driver.mjs";

const [binary, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
// Lower-case letters and digits only: the path is typed into the real chooser.
const fixtures = join(tmpdir(), `qzwindowroad${process.pid}`);
rmSync(fixtures, { recursive: true, force: true });
mkdirSync(fixtures);
const keyFile = join(fixtures, "signing_key.json");
writeSigningKey(keyFile);
const root = join(fixtures, "tree");
const files = writeDuplicateTree(root);
const before = digestsOf(root, files);

const { home, wd, session, stop, deadline } = await startDriver(binary, {
  QZ_SIGNING_KEY_FILE: keyFile,
  // The chooser keeps its settings; without a session bus they stay in memory.
  GSETTINGS_BACKEND: "memory",
});
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
let lastStep = "start";
const step = (what) => {
  lastStep = what;
  console.log(`window road: ${what} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
};
deadline(1000, "window road", join(artifacts, "window-road-stuck.png"), () => lastStep);

let failed = false;
try {
  const w = await session();
  const element = (xpath) => wd("POST", `/session/${w.sessionId}/element`, { using: "xpath", value: xpath });
  // A real pointer click through the driver, as a person would press.
  const click = async (xpath) => {
    const found = await waitFor(() => element(xpath), xpath);
    const id = Object.values(found)[0];
    await waitFor(() => w.run("return !arguments[0].disabled", found), `${xpath} enabled`);
    await wd("POST", `/session/${w.sessionId}/element/${id}/click`, {});
  };
  const button = (text) => click(`//button[normalize-space(.)="${text}"]`);
  const shows = (text) =>
    waitFor(() => w.run("return document.querySelector('main').textContent.includes(arguments[0])", text), text);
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
  }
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
  if (!(await w.run("return document.querySelector('main').textContent.includes('Choose a folder to look at.')")))
    throw new Error("a scan started for a folder that does not exist");
  await shows("folder does not exist: ");
  step("mistyped folder refused");

  chooser = await openChooser();
  await typeLocation(root);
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
  await click('//button[contains(., "Quarantine copies")]');
  await shows("2 findings remain.");
  await answered();
  await click('//button[contains(., "Quarantine copies")]');
  await shows("1 findings remain.");
  await answered();
  await wd("POST", `/session/${w.sessionId}/actions`, {
    actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "q" }, { type: "keyUp", value: "q" }] }],
  });
  await shows("Review queue clear");
  step("findings decided");

  await button("Build plan →");
  await shows("3 exact moves");
  await shot("plan");
  await button("Run plan");
  await shows("I understand this moves files to quarantine");
  await shot("run");
  await button("Approve and Execute");
  await shows("here is your receipt");
  await shot("run-done");
  step("plan run");
  const after = digestsOf(root, files);
  assert.equal(Object.values(after).filter((d) => d === null).length, 2, "two copies went to quarantine");

  // By keyboard only: Enter, and once the second stage accepts, Enter again on the same button.
  const enter = () =>
    wd("POST", `/session/${w.sessionId}/actions`, {
      actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" }] }],
    });
  await w.run(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Undo Everything").focus(); return true;`);
  await enter();
  await waitFor(
    () => w.run(`const b = document.activeElement; return b.textContent === "Confirm undo" && b.getAttribute("aria-disabled") === "false";`),
    "the armed undo button keeps the focus",
  );
  await enter();
  await shows("Hash verified");
  await shot("run-undone");
  step("run undone");
  assert.deepEqual(digestsOf(root, files), before, "every file is back, byte for byte");

  await click('//nav[@aria-label="Secondary"]//button[normalize-space(.)="History"]');
  await shows("Past runs");
  await button("Journal");
  await shows("RolledBack");
  await shot("history");
  await w.end();
  console.log("window road: 1 passed, 0 failed");
} catch (error) {
  failed = true;
  console.error(error);
  console.error(`window road: failed at step "${lastStep}"`);
  screenshot(join(artifacts, "window-road-failure.png"));
  console.log("window road: 0 passed, 1 failed");
} finally {
  await stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  rmSync(fixtures, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
